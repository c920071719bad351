/*
 * check_yaml_directive splits the text into lines and strips a trailing CR, a byte-order mark and
 * leading blanks. It skips blank and comment lines and stops at the first line with content. If
 * that line starts with %YAML, is_valid_directive requires blanks, digits, a dot and digits,
 * optionally followed by blanks and a comment.
 */
#include "config/yaml_directive.hpp"

namespace lorvanta::config {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view line, std::size_t i) {
  while (i < line.size() && is_digit(line[i])) ++i;
  return i;
}

bool is_valid_directive(std::string_view line) {
  std::size_t i = 5;  // after "%YAML"
  const std::size_t blanks = i;
  while (i < line.size() && is_blank(line[i])) ++i;
  // At least one blank must follow the keyword, so "%YAML1.2" fails.
  if (i == blanks) return false;
  const std::size_t major = i;
  i = skip_digits(line, i);
  if (i == major || i >= line.size() || line[i] != '.') return false;
  const std::size_t minor = ++i;
  i = skip_digits(line, i);
  if (i == minor) return false;
  // Anything after the minor digits must begin with a blank, so "%YAML 1.2x" fails.
  if (i == line.size()) return true;
  if (!is_blank(line[i])) return false;
  while (i < line.size() && is_blank(line[i])) ++i;
  return i == line.size() || line[i] == '#';
}

}  // namespace

std::optional<YamlError> check_yaml_directive(std::string_view text) {
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A byte-order mark is skipped at the start of any line, not only the first.
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    while (!line.empty() && (is_blank(line.front()) || line.front() == '\r')) line.remove_prefix(1);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with("%YAML") && !is_valid_directive(line)) {
      return YamlError{"invalid %YAML directive", std::nullopt};
    }
    // Any first content line ends the check, so a %YAML line further down is never examined.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace lorvanta::config
