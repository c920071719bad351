#pragma once
// A self-signed certificate for 127.0.0.1, made for the test with the openssl tool.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"

namespace lorvanta::testing {

class TestCertificate {
 public:
  TestCertificate() {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
        "/CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key().string() + " -out " + certificate().string() + " >/dev/null 2>&1";
    made_ = std::system(command.c_str()) == 0;
  }
  bool made() const { return made_; }
  std::filesystem::path key() const { return folder_.path() / "key.pem"; }
  std::filesystem::path certificate() const { return folder_.path() / "cert.pem"; }

 private:
  // As a member, the folder exists before the constructor body builds the command that writes into
  // it.
  TempFolder folder_{"lorvanta-tls"};
  bool made_ = false;
};

}  // namespace lorvanta::testing
