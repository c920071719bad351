#pragma once
// The outcome of reading a request body that does not fit: where the reader
// stood (line, column, path of the failing value) and why.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lorvanta::model {

enum class ReadErrorCategory : std::uint8_t {
  Syntax,  // not well-formed JSON, ends early, or nests too deeply: 400
  Data,    // well-formed JSON that does not fit the request types: 422
};

struct ReadError {
  ReadErrorCategory category = ReadErrorCategory::Syntax;
  std::string message;     // e.g. "missing field `model`"
  std::size_t line = 1;    // from 1; lines end at line feeds
  std::size_t column = 0;  // bytes of that line consumed when the fault was positioned
  // e.g. "messages[0].content" or "messages[0].?"; empty when there is none or
  // it would consist of "?" parts only.
  std::string path;

  // "path: message at line L column C", or "message at line L column C" when the
  // path is empty or made of "?" parts only.
  std::string to_string() const;
};

}  // namespace lorvanta::model
