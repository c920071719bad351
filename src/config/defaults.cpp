/*
 * Supplies the default values that the configuration records' member initializers call; the
 * upstream URL comes from a macro set at build time.
 */
#include "config/config.hpp"

namespace lorvanta::config {

std::string default_upstream_url() { return LORVANTA_DEFAULT_UPSTREAM_URL; }

std::vector<std::string> default_fast_local_intents() { return {"SHELL", "META"}; }

std::vector<std::string> default_allowed_extensions() {
  return {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"};
}

std::vector<std::string> default_ignored_directories() {
  return {"assets", "icons", "images", "img", "static", "public"};
}

std::vector<std::string> default_allowed_commands() {
  return {"ls", "find", "grep", "wc", "cat", "head", "tail", "git", "dotnet", "cargo", "npm"};
}

std::string default_ocr_engine() { return "tesseract"; }

std::string default_cache_dir() { return ".cache/lorvanta"; }

// Member defaults plus "rm"; Config uses this only when the tool_execution section is absent.
ToolExecutionConfig ToolExecutionConfig::section_default() {
  ToolExecutionConfig config;
  config.require_confirmation_for = {"rm"};
  return config;
}

}  // namespace lorvanta::config
