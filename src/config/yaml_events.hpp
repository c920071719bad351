#pragma once
// The event stream of a YAML text, from libyaml's parser.

#include <yaml.h>

#include <expected>
#include <string_view>

#include "config/yaml_error.hpp"

namespace lorvanta::config {

class YamlEvents {
 public:
  explicit YamlEvents(std::string_view text);
  ~YamlEvents();
  YamlEvents(const YamlEvents&) = delete;
  YamlEvents& operator=(const YamlEvents&) = delete;

  // The next event, valid until the following call; after STREAM_END or an
  // error, no further call is made.
  std::expected<const yaml_event_t*, YamlError> next();

 private:
  std::string_view text_;
  yaml_parser_t parser_;
  yaml_event_t event_;
  bool has_event_ = false;
};

Mark to_mark(const yaml_mark_t& mark);

}  // namespace lorvanta::config
