#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace lorvanta::testing {

class TempFolder {
 public:
  // The folder's name is `label` and a random suffix.
  explicit TempFolder(std::string_view label = "lorvanta-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // Writes `text` to `name` under the folder, making the folders between; returns its path.
  std::filesystem::path write(const std::string& name, std::string_view text) const;
  // Removes everything in the folder, keeping the folder.
  void clear() const;

 private:
  std::filesystem::path path_;
};

// The whole file, or an empty text when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace lorvanta::testing
