#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/config.hpp"

namespace lorvanta::config::testing {

// The configuration of `text`, failing the test when it does not read.
inline Config read_ok(std::string_view text) {
  auto config = Config::from_yaml_str(text);
  EXPECT_TRUE(config.has_value()) << "unexpected error: " << (config ? "" : config.error().debug_string())
                                  << "\nfor:\n"
                                  << text;
  return config ? *config : Config{};
}

// The debug form of the reading error of `text`, or "ok" when it reads.
inline std::string read_error(std::string_view text) {
  auto config = Config::from_yaml_str(text);
  return config ? std::string("ok") : config.error().debug_string();
}

}  // namespace lorvanta::config::testing
