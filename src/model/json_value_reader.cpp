/*
 * Builds an nlohmann::json tree from any JSON value by giving the shared walk a sink that writes
 * each scalar into its slot. Containers are made before their contents: array elements are
 * appended and then filled in place, while each object member is read into its own value and then
 * moved in.
 */
#include "model/json_value_reader.hpp"

#include <string>
#include <string_view>

#include "model/json_value_walk.hpp"

namespace lorvanta::model::detail {
namespace {

struct BuildingSink {
  using Value = nlohmann::json;

  void null(Value& out) { out = nullptr; }
  void boolean(Value& out, bool value) { out = value; }
  void string(Value& out, std::string_view text) { out = std::string(text); }
  void number(Value& out, const Number& number) {
    switch (number.kind) {
      case Number::Kind::Unsigned:
        out = number.u;
        break;
      case Number::Kind::Signed:
        out = number.i;
        break;
      case Number::Kind::Float:
        out = number.f;
        break;
    }
  }
  // Returns the array storage itself so element() can append into it; the reserved room is only a
  // capacity hint.
  nlohmann::json::array_t& begin_array(Value& out, std::size_t room) {
    out = nlohmann::json::array();
    auto& items = out.get_ref<nlohmann::json::array_t&>();
    items.reserve(room);
    return items;
  }
  Value& element(nlohmann::json::array_t& items) { return items.emplace_back(); }
  void end_array(Value&, std::size_t) noexcept {}
  nlohmann::json::object_t& begin_object(Value& out) {
    out = nlohmann::json::object();
    return out.get_ref<nlohmann::json::object_t&>();
  }
  // insert_or_assign makes a repeated key keep its later value.
  void member(nlohmann::json::object_t& members, std::string_view key, Value&& value) {
    members.insert_or_assign(std::string(key), std::move(value));
  }
};

}  // namespace

// One scratch buffer serves every string of the walk, which is why string() copies the text before
// the next string can overwrite it.
bool read_json_value(JsonCursor& cursor, nlohmann::json& out, std::size_t elements) {
  std::string scratch;
  BuildingSink sink;
  return walk_json_value(cursor, sink, out, scratch, elements);
}

}  // namespace lorvanta::model::detail
