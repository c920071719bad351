/*
 * Wraps libyaml's parser as a pull stream of events over a borrowed UTF-8 text, and turns parser
 * failures into YamlError values with one-based positions. The parser owns at most one event at a
 * time: next() frees the previous event before it parses another, and the destructor frees
 * whatever is still held.
 */
#include "config/yaml_events.hpp"

#include <fmt/format.h>

namespace lorvanta::config {
namespace {

// libyaml gives reader errors as a byte offset.
Mark mark_at_offset(std::string_view text, std::size_t offset) {
  Mark mark;
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++mark.line;
      mark.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++mark.column;
    }
  }
  return mark;
}

}  // namespace

// libyaml counts lines and columns from 0, while Mark counts from 1.
Mark to_mark(const yaml_mark_t& mark) { return Mark{mark.line + 1, mark.column + 1}; }

YamlEvents::YamlEvents(std::string_view text) : text_(text) {
  yaml_parser_initialize(&parser_);
  yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
}

YamlEvents::~YamlEvents() {
  if (has_event_) yaml_event_delete(&event_);
  yaml_parser_delete(&parser_);
}

std::expected<const yaml_event_t*, YamlError> YamlEvents::next() {
  if (has_event_) {
    yaml_event_delete(&event_);
    has_event_ = false;
  }
  // On failure event_ is not owned, so has_event_ stays false and the destructor does not free it.
  if (yaml_parser_parse(&parser_, &event_) == 0) {
    YamlError error;
    error.message = parser_.problem != nullptr ? parser_.problem : "out of memory while parsing";
    if (parser_.error == YAML_READER_ERROR) {
      error.position = mark_at_offset(text_, parser_.problem_offset);
    } else {
      error.position = to_mark(parser_.problem_mark);
      if (parser_.context != nullptr) {
        error.message += fmt::format(", {} at line {} column {}", parser_.context,
                                     parser_.context_mark.line + 1, parser_.context_mark.column + 1);
      }
    }
    return std::unexpected(std::move(error));
  }
  has_event_ = true;
  return &event_;
}

}  // namespace lorvanta::config
