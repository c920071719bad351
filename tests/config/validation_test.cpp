// The checks after reading, their order, and the upstream lookup.
#include "config/validation.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.hpp"
#include "support/temp_folder.hpp"
#include "yaml_test_support.hpp"

namespace lorvanta::config {
namespace {

using testing::read_ok;

// validation_failure returns the first failing rule's message, or nothing. Rules run in this
// order: server.bind, llm.endpoint, confidence_threshold, max_dimension, jpeg_quality, then
// upstreams in listed order. Only empty strings fail, so " " passes. The threshold bounds 0 and 1
// are inclusive, and NaN passes because it fails neither bound. Quality must lie from 1 to 100,
// inclusive.
TEST(Validation, RulesAndTheirOrder) {
  struct Row {
    const char* name;
    const char* yaml;
    const char* failure;  // nullptr: passes
  };
  // Each YAML must read successfully through read_ok, so these rows test validation alone. Models
  // must be unique across all upstreams and within one, compared case-sensitively. Each upstream's
  // url is checked before its models are compared with earlier ones. An empty name appears as
  // "upstreams[]".
  const Row rows[] = {
      {"defaults", "{}", nullptr},
      {"empty_bind", "server: {bind: \"\"}", "server.bind must not be empty"},
      {"blank_bind_passes", "server: {bind: \" \"}", nullptr},
      {"empty_endpoint", "llm: {endpoint: \"\"}", "llm.endpoint must not be empty"},
      {"bind_before_endpoint", "server: {bind: \"\"}\nllm: {endpoint: \"\"}",
       "server.bind must not be empty"},
      {"threshold_zero", "routing: {confidence_threshold: 0.0}", nullptr},
      {"threshold_one", "routing: {confidence_threshold: 1}", nullptr},
      {"threshold_nan", "routing: {confidence_threshold: .nan}", nullptr},
      {"threshold_above", "routing: {confidence_threshold: 1.0001}",
       "routing.confidence_threshold must be between 0.0 and 1.0"},
      {"threshold_below", "routing: {confidence_threshold: -0.1}",
       "routing.confidence_threshold must be between 0.0 and 1.0"},
      {"threshold_one_and_a_half", "routing: {confidence_threshold: 1.5}",
       "routing.confidence_threshold must be between 0.0 and 1.0"},
      {"dimension_zero", "image_pipeline: {max_dimension: 0}",
       "image_pipeline.max_dimension must be greater than 0"},
      {"dimension_max", "image_pipeline: {max_dimension: 4294967295}", nullptr},
      {"quality_zero", "image_pipeline: {jpeg_quality: 0}",
       "image_pipeline.jpeg_quality must be between 1 and 100"},
      {"quality_101", "image_pipeline: {jpeg_quality: 101}",
       "image_pipeline.jpeg_quality must be between 1 and 100"},
      {"quality_1", "image_pipeline: {jpeg_quality: 1}", nullptr},
      {"quality_100", "image_pipeline: {jpeg_quality: 100}", nullptr},
      {"dimension_before_quality", "image_pipeline: {max_dimension: 0, jpeg_quality: 0}",
       "image_pipeline.max_dimension must be greater than 0"},
      {"threshold_before_upstreams", "routing: {confidence_threshold: 2}\nupstreams: [{name: x, url: \"\"}]",
       "routing.confidence_threshold must be between 0.0 and 1.0"},
      {"upstream_empty_url", "upstreams: [{name: x, url: \"\"}]", "upstreams[x] url must not be empty"},
      {"upstream_empty_url_and_name", "upstreams: [{name: \"\", url: \"\"}]",
       "upstreams[] url must not be empty"},
      {"model_twice_in_one", "upstreams: [{name: a, url: u, models: [m, m]}]",
       "upstreams: model 'm' is mapped to multiple upstreams"},
      {"models_before_next_url", "upstreams: [{name: a, url: u, models: [m, m]}, {name: b, url: \"\"}]",
       "upstreams: model 'm' is mapped to multiple upstreams"},
      {"url_before_own_models",
       "upstreams: [{name: a, url: u, models: [m]}, {name: b, url: \"\", models: [m]}]",
       "upstreams[b] url must not be empty"},
      {"model_in_two", "upstreams: [{name: a, url: u, models: [m]}, {name: b, url: v, models: [m]}]",
       "upstreams: model 'm' is mapped to multiple upstreams"},
      {"models_case_sensitive", "upstreams: [{name: a, url: u, models: [m]}, {name: b, url: v, models: [M]}]",
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto failure = validation_failure(read_ok(row.yaml));
    if (row.failure == nullptr) {
      EXPECT_FALSE(failure.has_value()) << *failure;
    } else {
      EXPECT_EQ(failure, row.failure);
    }
  }
}

// from_file runs validation after a successful read and reports only the first failure. It is a
// Validation error with no source message.
TEST(Validation, FromFileReportsTheFirstFailure) {
  const lorvanta::testing::TempFolder folder("lorvanta-validation");
  auto config =
      Config::from_file(folder.write("config.yaml", "server: {bind: \"\"}\nllm: {endpoint: \"\"}\n"));
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(config.error().is_validation());
  EXPECT_EQ(config.error().message(), "Invalid configuration: server.bind must not be empty");
  EXPECT_EQ(config.error().debug_string(), R"x(Validation("server.bind must not be empty"))x");
  EXPECT_FALSE(config.error().source_message());
}

// upstream_for_model returns the first upstream whose models list holds the exact name, with that
// upstream's url, key and user agent. Any other name, including "" and " m", falls back to
// server.upstream_url with neither optional set. An upstream with no models never matches.
TEST(UpstreamLookup, FirstListingWinsByExactName) {
  const Config config = read_ok(
      "server: {upstream_url: \"https://default.test/v1\"}\n"
      "upstreams:\n"
      "- {name: none, url: \"https://none.test/v1\"}\n"
      "- {name: a, url: \"https://a.test/v1\", api_key: k, models: [m]}\n"
      "- {name: b, url: \"https://b.test/v1\", user_agent: ua, models: [M]}\n");
  EXPECT_EQ(config.upstream_for_model("m"), (UpstreamTarget{"https://a.test/v1", "k", std::nullopt}));
  EXPECT_EQ(config.upstream_for_model("M"), (UpstreamTarget{"https://b.test/v1", std::nullopt, "ua"}));
  EXPECT_EQ(config.upstream_for_model("mm"),
            (UpstreamTarget{"https://default.test/v1", std::nullopt, std::nullopt}));
  EXPECT_EQ(config.upstream_for_model(""),
            (UpstreamTarget{"https://default.test/v1", std::nullopt, std::nullopt}));
  EXPECT_EQ(config.upstream_for_model(" m").url, "https://default.test/v1");
}

// Lookup does not require a validated config. With "m" listed twice, the earlier upstream wins.
// The second field of UpstreamConfig is the url returned here.
TEST(UpstreamLookup, FirstOfSeveralUnvalidatedListings) {
  Config config;
  config.upstreams = {UpstreamConfig{"a", "ua", std::nullopt, std::nullopt, {"x", "m"}},
                      UpstreamConfig{"b", "ub", std::nullopt, std::nullopt, {"m"}}};
  EXPECT_EQ(config.upstream_for_model("m").url, "ua");
}

}  // namespace
}  // namespace lorvanta::config
