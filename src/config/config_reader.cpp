/*
 * Builds a Config from a composed YAML document by walking each record's keys through RecordInfo
 * and sending each value to the read overload for its member's type. The pass decides how a value
 * is judged: the first looks at raw scalar text, style and tag, and the second at the value that
 * scalar_value resolves. Every record is filled into a default-constructed copy that replaces the
 * output only on success, so a failure leaves the destination untouched.
 */
#include "config/config_reader.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "config/record_fields.hpp"
#include "config/value_description.hpp"

namespace lorvanta::config {
namespace {

using Result = std::expected<void, YamlError>;

// Types with a RecordInfo specialization, which take the mapping reader rather than a scalar one.
template <class T>
concept Record = requires {
  RecordInfo<T>::description;
};

// Rounds to the nearest 32-bit float; beyond the largest finite one by half a
// unit or more gives infinity (a plain cast would be undefined there).
float nearest_f32(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (!std::isfinite(value) || std::fabs(value) <= largest) return static_cast<float>(value);
  // One unit in the last place of the largest float is 2^104, so 2^103 is half of it; a value that
  // far past the maximum rounds to infinity, a tie included, because the maximum's last bit is
  // odd.
  const double half_unit = std::ldexp(1.0, 103);
  const float magnitude = std::fabs(value) >= largest + half_unit ? std::numeric_limits<float>::infinity()
                                                                  : std::numeric_limits<float>::max();
  return value < 0 ? -magnitude : magnitude;
}

// Names used in error texts; any unsigned type other than u8 and u32 prints as u64.
template <class T>
constexpr std::string_view unsigned_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  return "u64";
}

class ConfigReader {
 public:
  ConfigReader(const Document& document, ReadingPass pass) : document_(document), pass_(pass) {}

  std::expected<Config, YamlError> run() {
    Config config;
    if (auto r = read_record(document_.root, config, true); !r) return std::unexpected(std::move(r.error()));
    return config;
  }

 private:
  bool first() const { return pass_ == ReadingPass::first; }

  static std::unexpected<YamlError> fail(std::string message) {
    return std::unexpected(YamlError{std::move(message), std::nullopt});
  }

  static std::unexpected<YamlError> type_error(const Node& found, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe_value(found), expected));
  }

  static std::unexpected<YamlError> value_error(const Node& found, std::string_view expected) {
    return fail(fmt::format("invalid value: {}, expected {}", describe_value(found), expected));
  }

  // A plain, untagged scalar with no text, as after a bare `key:`; a quoted empty string does not
  // count.
  static bool is_untagged_empty(const Node& n) {
    return n.kind == NodeKind::scalar && n.style == ScalarStyle::plain && n.tag == TagKind::none &&
           n.text.empty();
  }

  bool is_null(const Node& n) const {
    return n.kind == NodeKind::scalar && n.tag != TagKind::custom &&
           scalar_value(n).kind == ScalarValue::Kind::null;
  }

  bool is_string(const Node& n) const {
    return n.kind == NodeKind::scalar && n.tag != TagKind::custom &&
           scalar_value(n).kind == ScalarValue::Kind::string;
  }

  // Whether a record's value stands for an empty mapping.
  bool is_empty_record(const Node& n, bool root) const {
    // In the first pass only the root also accepts plain text that is_null_text matches. A nested
    // section written as null is therefore a type error there, which sends the document to the
    // second pass, where any resolved null counts as empty.
    if (first()) return is_untagged_empty(n) || (root && n.is_plain_scalar() && is_null_text(n.text));
    return is_null(n);
  }

  // The key's name, or none for a key that no record can have.
  std::expected<std::optional<std::string_view>, YamlError> key_name(NodeId key) const {
    const Node& k = document_.at(key);
    // The first pass skips keys that are not untagged scalars; the second rejects keys that do not
    // resolve to strings.
    if (first()) {
      if (k.kind != NodeKind::scalar || k.tag == TagKind::custom) return std::nullopt;
      return std::string_view(k.text);
    }
    if (!is_string(k)) return type_error(k, "field identifier");
    return std::string_view(k.text);
  }

  template <Record T>
  Result read_record(NodeId id, T& out, bool root = false) {
    const Node& n = document_.at(id);
    // Starting from T{} drops values that Config's own initializers set: a present tool_execution
    // section, even an empty one, gets an empty require_confirmation_for instead of
    // section_default's.
    T record{};
    bool has_name = false;
    bool has_url = false;
    if (!is_empty_record(n, root)) {
      if (n.kind != NodeKind::mapping || n.tag == TagKind::custom) {
        return type_error(n, RecordInfo<T>::description);
      }
      for (const Entry& entry : n.entries) {
        auto name = key_name(entry.key);
        if (!name) return std::unexpected(std::move(name.error()));
        if (!*name) continue;
        Result result;
        bool matched = false;
        // Visits every field to find the one the key names. A key matching none leaves result as
        // its default success, so unknown keys are ignored, and a repeated key is read again with
        // the later value kept.
        RecordInfo<T>::fields(record, [&](std::string_view field, auto& member) {
          if (matched || field != **name) return;
          matched = true;
          result = read(entry.value, member);
        });
        if (!result) return result;
        // The flags are tracked for every record but checked only for UpstreamConfig, by these
        // literal names.
        if (matched && **name == "name") has_name = true;
        if (matched && **name == "url") has_url = true;
      }
    }
    if constexpr (std::is_same_v<T, UpstreamConfig>) {
      if (!has_name) return fail("missing field `name`");
      if (!has_url) return fail("missing field `url`");
    }
    out = std::move(record);
    return {};
  }

  template <Record T>
  Result read(NodeId id, T& out) {
    return read_record(id, out);
  }

  Result read(NodeId id, std::string& out) {
    const Node& n = document_.at(id);
    // The first pass takes any untagged scalar's text as written, so `bind: 8080` gives "8080";
    // the second accepts only scalars that resolve to strings.
    const bool accepted = first() ? n.kind == NodeKind::scalar && n.tag != TagKind::custom : is_string(n);
    if (!accepted) return type_error(n, "a string");
    out = n.text;
    return {};
  }

  Result read(NodeId id, std::optional<std::string>& out) {
    const Node& n = document_.at(id);
    if (first()) {
      if (n.kind != NodeKind::scalar || n.tag == TagKind::custom) return type_error(n, "a string");
      if (n.is_plain_scalar() && is_null_text(n.text)) {
        out.reset();
      } else {
        out = n.text;
      }
      return {};
    }
    if (is_null(n)) {
      out.reset();
      return {};
    }
    if (!is_string(n)) return type_error(n, "a string");
    out = n.text;
    return {};
  }

  template <class T>
  requires(std::is_unsigned_v<T> && !std::is_same_v<T, bool>) Result read(NodeId id, T& out) {
    constexpr auto max = std::numeric_limits<T>::max();
    constexpr std::string_view expected = unsigned_name<T>();
    const Node& n = document_.at(id);
    if (first()) {
      // Only plain scalars are accepted, parsed by parse_unsigned against the type's maximum;
      // every failure, an oversized number included, is a type error.
      if (!n.is_plain_scalar()) return type_error(n, expected);
      const auto value = parse_unsigned(n.text, max);
      if (!value) return type_error(n, expected);
      out = static_cast<T>(*value);
      return {};
    }
    if (n.kind != NodeKind::scalar || n.tag == TagKind::custom) return type_error(n, expected);
    const ScalarValue value = scalar_value(n);
    // Here a wrong value and a wrong type differ: a jpeg_quality of -1 or 300 is an invalid value
    // for u8, while text is an invalid type.
    if (value.kind == ScalarValue::Kind::negative_integer) return value_error(n, expected);
    if (value.kind != ScalarValue::Kind::unsigned_integer) return type_error(n, expected);
    if (value.unsigned_integer > max) return value_error(n, expected);
    out = static_cast<T>(value.unsigned_integer);
    return {};
  }

  Result read(NodeId id, float& out) {
    const Node& n = document_.at(id);
    if (first()) {
      if (!n.is_plain_scalar()) return type_error(n, "f32");
      const auto value = parse_f32(n.text);
      if (!value) return type_error(n, "f32");
      out = *value;
      return {};
    }
    if (n.kind != NodeKind::scalar || n.tag == TagKind::custom) return type_error(n, "f32");
    const ScalarValue value = scalar_value(n);
    switch (value.kind) {
      case ScalarValue::Kind::unsigned_integer:
        out = static_cast<float>(value.unsigned_integer);
        return {};
      case ScalarValue::Kind::negative_integer:
        out = static_cast<float>(value.negative_integer);
        return {};
      case ScalarValue::Kind::floating:
        out = nearest_f32(value.floating);
        return {};
      default:
        return type_error(n, "f32");
    }
  }

  Result read(NodeId id, bool& out) {
    const Node& n = document_.at(id);
    std::optional<bool> value;
    if (first()) {
      if (n.is_plain_scalar()) value = parse_loose_bool(n.text);
    } else if (n.kind == NodeKind::scalar && n.tag != TagKind::custom) {
      const ScalarValue typed = scalar_value(n);
      if (typed.kind == ScalarValue::Kind::boolean) value = typed.boolean;
    }
    if (!value) return type_error(n, "a boolean");
    out = *value;
    return {};
  }

  template <class T>
  Result read(NodeId id, std::vector<T>& out) {
    const Node& n = document_.at(id);
    // An empty or null value gives an empty list, not the member default; items are collected
    // aside, so a bad item leaves out unchanged.
    const bool empty = first() ? is_untagged_empty(n) : is_null(n);
    std::vector<T> items;
    if (!empty) {
      if (n.kind != NodeKind::sequence || n.tag == TagKind::custom) return type_error(n, "a sequence");
      items.reserve(n.items.size());
      for (const NodeId item : n.items) {
        T value{};
        if (auto r = read(item, value); !r) return r;
        items.push_back(std::move(value));
      }
    }
    out = std::move(items);
    return {};
  }

  const Document& document_;
  ReadingPass pass_;
};

}  // namespace

std::expected<Config, YamlError> read_config(const Document& document, ReadingPass pass) {
  return ConfigReader(document, pass).run();
}

}  // namespace lorvanta::config
