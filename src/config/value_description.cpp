#include "config/value_description.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "config/text_quote.hpp"

namespace lorvanta::config {

std::string float_description(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[512];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string out(buffer, ec == std::errc() ? end : buffer);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string describe_value(const Node& node) {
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
      return "floating point `" + float_description(value.floating) + "`";
    case ScalarValue::Kind::string:
      break;
  }
  return "string " + debug_quoted(node.text);
}

}  // namespace lorvanta::config
