/*
 * Names the kind and value of a node for type-error messages. A custom tag takes precedence over
 * everything else, and collections are named by their kind. Scalars are resolved to their typed
 * value, and a string falls back to its quoted source text.
 */
#include "config/value_description.hpp"

#include <fmt/format.h>

#include "config/text_quote.hpp"
#include "text/float_description.hpp"

namespace lorvanta::config {

std::string describe_value(const Node& node) {
  // This is checked before the kind, so a sequence or map with a custom tag is also called "tagged
  // value".
  if (node.tag == TagKind::custom) return "tagged value";
  switch (node.kind) {
    case NodeKind::sequence:
      return "sequence";
    case NodeKind::mapping:
      return "map";
    case NodeKind::alias:
    case NodeKind::scalar:
      break;
  }
  const ScalarValue value = scalar_value(node);
  switch (value.kind) {
    case ScalarValue::Kind::null:
      return "unit value";
    case ScalarValue::Kind::boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case ScalarValue::Kind::unsigned_integer:
      return fmt::format("integer `{}`", value.unsigned_integer);
    case ScalarValue::Kind::negative_integer:
      return fmt::format("integer `{}`", value.negative_integer);
    case ScalarValue::Kind::floating:
      return "floating point `" + text::exact_float_description(value.floating) + "`";
    case ScalarValue::Kind::string:
      break;
  }
  // The text is quoted by debug_quoted, so a tab inside the string shows as \t.
  return "string " + debug_quoted(node.text);
}

}  // namespace lorvanta::config
