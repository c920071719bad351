/*
 * Finds and loads the configuration: the given path if the file system knows it, else
 * config/default.yaml relative to the working directory, else lorvanta/config.yaml under the
 * user's config folder. Loading reads the text, parses it and validates the record, wrapping each
 * stage's failure in its own ConfigError kind.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "config/config.hpp"
#include "config/file_text.hpp"
#include "config/validation.hpp"
#include "logging/log.hpp"
#include "text/utf8.hpp"

namespace lorvanta::config {
namespace {

constexpr std::string_view log_target = "lorvanta::config";

// Taken when the file system gives metadata for it (links followed), whatever it is.
bool has_metadata(const std::filesystem::path& path) {
  // Any existing entry counts, so a directory is still chosen and its failure comes from
  // from_file, while a dangling link is passed over.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string path_text(const std::filesystem::path& path) { return text::lossy_utf8(path.native()); }

// An empty variable counts as unset; with XDG_CONFIG_HOME unset and HOME set to /home/u, the file
// tried is /home/u/.config/lorvanta/config.yaml.
std::optional<std::filesystem::path> user_config_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

}  // namespace

std::expected<Config, ConfigError> Config::load(const std::filesystem::path& path) {
  if (has_metadata(path)) return from_file(path);

  const std::filesystem::path local_default = "config/default.yaml";
  if (has_metadata(local_default)) {
    log::info(log_target, "Using default configuration from: {}", path_text(local_default));
    return from_file(local_default);
  }

  if (const auto folder = user_config_folder()) {
    const std::filesystem::path user_file = *folder / "lorvanta" / "config.yaml";
    if (has_metadata(user_file)) {
      log::info(log_target, "Using user configuration from: {}", path_text(user_file));
      return from_file(user_file);
    }
  }

  // The message names only the requested path, not the fallbacks that were tried.
  return std::unexpected(ConfigError::not_found("Configuration file not found: " + path_text(path) +
                                                ". Create one from config/default.yaml"));
}

std::expected<Config, ConfigError> Config::from_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(ConfigError::file_read(std::move(text.error())));
  auto config = from_yaml_str(*text);
  if (!config) return std::unexpected(ConfigError::parse(std::move(config.error())));
  if (auto failure = validation_failure(*config))
    return std::unexpected(ConfigError::validation(std::move(*failure)));
  return std::move(*config);
}

}  // namespace lorvanta::config
