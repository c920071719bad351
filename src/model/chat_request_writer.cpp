// The compact JSON form of a chat request, members in their fixed order, optional
// members only when present.

#include <charconv>

#include "model/chat_request.hpp"
#include "model/float_format.hpp"

namespace lorvanta::model {
namespace {

// Appends JSON to a caller's string, which must outlive the Writer. Only commas and colons
// separate the parts, with no blanks, and member order follows the code, which matches the
// reader's declared field order.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // The first member of each object is written with key(name, false) to skip the leading comma;
  // each later member adds its own comma.
  void request(const ChatCompletionRequest& r) {
    out_.push_back('{');
    key("model", false);
    string(r.model);
    key("messages");
    array(r.messages, [&](const ChatMessage& m) { message(m); });
    // These tests check whether the optional is present, not its value, so a present temperature
    // of 0 or a stream of false is still written.
    if (r.temperature) {
      key("temperature");
      append_f32_json(out_, *r.temperature);
    }
    if (r.top_p) {
      key("top_p");
      append_f32_json(out_, *r.top_p);
    }
    if (r.max_tokens) {
      key("max_tokens");
      unsigned_integer(*r.max_tokens);
    }
    if (r.stream) {
      key("stream");
      boolean(*r.stream);
    }
    if (r.stream_options) {
      key("stream_options");
      // StreamOptions has one member, so its object is written inline.
      out_.push_back('{');
      key("include_usage", false);
      boolean(r.stream_options->include_usage);
      out_.push_back('}');
    }
    if (r.tools) {
      key("tools");
      array(*r.tools, [&](const Tool& t) { tool(t); });
    }
    if (r.tool_choice) {
      key("tool_choice");
      tool_choice(*r.tool_choice);
    }
    if (r.stop) {
      key("stop");
      array(*r.stop, [&](const std::string& s) { string(s); });
    }
    out_.push_back('}');
  }

 private:
  void message(const ChatMessage& m) {
    out_.push_back('{');
    key("role", false);
    out_.push_back('"');
    // role_name gives one of four fixed names that need no escaping.
    out_ += role_name(m.role);
    out_.push_back('"');
    key("content");
    content(m.content);
    if (m.name) {
      key("name");
      string(*m.name);
    }
    if (m.tool_call_id) {
      key("tool_call_id");
      string(*m.tool_call_id);
    }
    if (m.tool_calls) {
      key("tool_calls");
      array(*m.tool_calls, [&](const ToolCall& c) { tool_call(c); });
    }
    out_.push_back('}');
  }

  // A string content becomes a JSON string; a list of parts becomes an array, even when empty.
  void content(const MessageContent& c) {
    if (const auto* text = std::get_if<std::string>(&c)) {
      string(*text);
      return;
    }
    array(std::get<std::vector<ContentPart>>(c), [&](const ContentPart& p) { part(p); });
  }

  void part(const ContentPart& p) {
    if (const auto* text = std::get_if<ContentPartText>(&p)) {
      out_ += R"({"type":"text","text":)";
      string(text->text);
      out_.push_back('}');
      return;
    }
    const ImageUrl& image = std::get<ContentPartImageUrl>(p).image_url;
    // The literal opens two objects, the part and its image_url. The "}}" at the end closes both,
    // with detail written inside image_url only when present.
    out_ += R"({"type":"image_url","image_url":{"url":)";
    string(image.url);
    if (image.detail) {
      key("detail");
      string(*image.detail);
    }
    out_ += "}}";
  }

  void tool(const Tool& t) {
    out_.push_back('{');
    key("type", false);
    string(t.type);
    key("function");
    out_.push_back('{');
    key("name", false);
    string(t.function.name);
    key("description");
    string(t.function.description);
    key("parameters");
    json(t.function.parameters);
    out_ += "}}";
  }

  void tool_call(const ToolCall& c) {
    out_.push_back('{');
    key("id", false);
    string(c.id);
    key("type");
    string(c.type);
    key("function");
    out_.push_back('{');
    key("name", false);
    string(c.function.name);
    key("arguments");
    // arguments is written as an escaped JSON string, not spliced in as a value, so {"a":1} goes
    // out as "{\"a\":1}".
    string(c.function.arguments);
    out_ += "}}";
  }

  void tool_choice(const ToolChoice& c) {
    if (const auto* mode = std::get_if<std::string>(&c)) {
      string(*mode);
      return;
    }
    // A choice that is not a string is a ToolChoiceObject, the only other alternative.
    const auto& object = std::get<ToolChoiceObject>(c);
    out_.push_back('{');
    key("type", false);
    string(object.type);
    key("function");
    out_.push_back('{');
    key("name", false);
    string(object.function.name);
    out_ += "}}";
  }

  // A JSON value: objects in the byte order of their member names (the value
  // type keeps them so), numbers in their shortest form.
  void json(const nlohmann::json& v) {
    using Type = nlohmann::json::value_t;
    switch (v.type()) {
      case Type::object: {
        out_.push_back('{');
        bool first = true;
        // Member names go through string(), so they are escaped like values.
        for (const auto& [name, member] : v.items()) {
          if (!first) out_.push_back(',');
          first = false;
          string(name);
          out_.push_back(':');
          json(member);
        }
        out_.push_back('}');
        return;
      }
      case Type::array: {
        out_.push_back('[');
        bool first = true;
        for (const auto& element : v) {
          if (!first) out_.push_back(',');
          first = false;
          json(element);
        }
        out_.push_back(']');
        return;
      }
      case Type::string:
        string(v.get_ref<const std::string&>());
        return;
      case Type::boolean:
        boolean(v.get<bool>());
        return;
      case Type::number_unsigned:
        unsigned_integer(v.get<std::uint64_t>());
        return;
      case Type::number_integer: {
        // 24 bytes hold the 20 characters of the longest int64, sign included.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
        out_.append(buf, r.ptr);
        return;
      }
      case Type::number_float:
        append_f64_json(out_, v.get<double>());
        return;
      // Binary values are written as an array of byte numbers.
      case Type::binary: {
        out_.push_back('[');
        bool first = true;
        for (std::uint8_t byte : v.get_binary()) {
          if (!first) out_.push_back(',');
          first = false;
          unsigned_integer(byte);
        }
        out_.push_back(']');
        return;
      }
      // discarded is written as null, like null itself.
      case Type::null:
      case Type::discarded:
        out_ += "null";
        return;
    }
  }

  template <class T, class Write>
  void array(const std::vector<T>& items, Write&& write) {
    out_.push_back('[');
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_.push_back(',');
      first = false;
      write(item);
    }
    out_.push_back(']');
  }

  // The name is copied without escaping, so it must be a literal that needs none.
  void key(std::string_view name, bool comma = true) {
    if (comma) out_.push_back(',');
    out_.push_back('"');
    out_ += name;
    out_ += "\":";
  }

  void boolean(bool b) { out_ += b ? "true" : "false"; }

  void unsigned_integer(std::uint64_t n) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }

  // Only quote, backslash and bytes below 0x20 are escaped; 0x7f and higher bytes, UTF-8 included,
  // are copied as they are. Each plain run from start up to a byte that needs escaping is appended
  // in one piece.
  void string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s.data() + start, i - start);
      start = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          out_ += "\\u00";
          out_.push_back(kHex[c >> 4]);
          out_.push_back(kHex[c & 0xF]);
      }
    }
    out_.append(s.data() + start, s.size() - start);
    out_.push_back('"');
  }

  std::string& out_;
};

}  // namespace

// Appends to out without clearing it.
void ChatCompletionRequest::append_json(std::string& out) const { Writer(out).request(*this); }

std::string ChatCompletionRequest::to_json() const {
  std::string out;
  // One allocation of about the final size instead of a chain of growing ones.
  std::size_t estimate = 256 + model.size();
  // Each message adds 64 bytes of structure plus its text and a sixteenth more for escapes, each
  // part adds 48 plus 128 for an image, and each tool call adds 64 plus its name and arguments.
  // For example, one message with a 1600-byte text adds 64 + 1600 + 100. Tools are not counted; an
  // estimate that falls short only lets the string grow.
  for (const auto& m : messages) {
    estimate += 64;
    if (const auto* text = std::get_if<std::string>(&m.content)) {
      estimate += text->size() + text->size() / 16;
    } else {
      for (const auto& part : std::get<std::vector<ContentPart>>(m.content)) {
        const auto* t = std::get_if<ContentPartText>(&part);
        estimate += 48 + (t != nullptr ? t->text.size() + t->text.size() / 16 : 128);
      }
    }
    if (m.tool_calls) {
      for (const auto& c : *m.tool_calls)
        estimate += 64 + c.function.arguments.size() + c.function.name.size();
    }
  }
  out.reserve(estimate);
  append_json(out);
  return out;
}

}  // namespace lorvanta::model
