#include "model/read_error.hpp"

namespace lorvanta::model {

std::string ReadError::to_string() const {
  std::string out;
  if (!path.empty()) {
    out += path;
    out += ": ";
  }
  out += message;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

}  // namespace lorvanta::model
