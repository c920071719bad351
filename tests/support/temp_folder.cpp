/*
 * Makes a fresh, uniquely named folder under the system temporary folder, lets tests write files
 * into it and empty it, and removes it with everything in it on destruction. Cleanup errors go to
 * an error_code that is ignored, so the destructor does not throw.
 */
#include "support/temp_folder.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lorvanta::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view label) {
  std::string pattern = (fs::temp_directory_path() / label).string() + "-XXXXXX";
  // mkdtemp rewrites the six trailing X's of the buffer in place, so path_ takes the name only
  // after the call succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // A test may have taken away the owner's rights to see how the code copes.
  fs::permissions(path_, fs::perms::owner_all, ignored);
  fs::remove_all(path_, ignored);
}

fs::path TempFolder::write(const std::string& name, std::string_view text) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed before its path is returned.
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

void TempFolder::clear() const {
  std::error_code ignored;
  // With the error_code overload, a folder that is already gone yields an empty loop instead of an
  // exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(path_, ignored))
    fs::remove_all(entry.path(), ignored);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace lorvanta::testing
