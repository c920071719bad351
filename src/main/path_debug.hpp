#pragma once
// A path written for people reading logs: in double quotes, with quotes,
// backslashes and control characters escaped, bytes that are not UTF-8 as \xNN.

#include <filesystem>
#include <string>

namespace lorvanta::startup {

std::string path_debug(const std::filesystem::path& path);

}  // namespace lorvanta::startup
