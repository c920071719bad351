#pragma once
// Reading a whole file as UTF-8 text.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "config/io_error.hpp"

namespace lorvanta::config {

// Files larger than this are refused rather than read into memory.
constexpr std::size_t max_config_file_bytes = 256u * 1024 * 1024;

std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path);

}  // namespace lorvanta::config
