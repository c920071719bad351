// Value forms of both reading passes: which spellings each key type accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "yaml_test_support.hpp"

namespace lorvanta::config {
namespace {

using testing::read_error;
using testing::read_ok;

// One row of the accepted table: a name that SCOPED_TRACE puts on failures, the YAML text, and a
// check that returns true when the read Config holds the values the row is about; fields the check
// does not look at stay unchecked.
struct Accepted {
  const char* name;
  const char* yaml;
  std::function<bool(const Config&)> holds;
};

// Texts that read; `holds` checks the values that matter.
const Accepted accepted_cases[] = {
    {"u64_hex", "server: {upstream_timeout_secs: 0x78}",
     [](const Config& c) { return c.server.upstream_timeout_secs == 120; }},
    {"u64_octal", "server: {upstream_timeout_secs: 0o17}",
     [](const Config& c) { return c.server.upstream_timeout_secs == 15; }},
    {"u64_binary", "server: {upstream_timeout_secs: 0b101}",
     [](const Config& c) { return c.server.upstream_timeout_secs == 5; }},
    {"u64_plus", "server: {upstream_timeout_secs: +7}",
     [](const Config& c) { return c.server.upstream_timeout_secs == 7; }},
    {"u64_zero", "llm: {max_context: 0}", [](const Config& c) { return c.llm.max_context == 0; }},
    {"u64_max", "llm: {max_context: 18446744073709551615}",
     [](const Config& c) { return c.llm.max_context == 18446744073709551615ull; }},
    {"u32_max", "llm: {top_k: 4294967295}", [](const Config& c) { return c.llm.top_k == 4294967295u; }},
    {"u8_max", "image_pipeline: {jpeg_quality: 100}",
     [](const Config& c) { return c.image_pipeline.jpeg_quality == 100; }},
    {"f32_integer", "llm: {temperature: 1}", [](const Config& c) { return c.llm.temperature == 1.0f; }},
    {"f32_nearest", "llm: {temperature: 0.7}",
     [](const Config& c) { return static_cast<double>(c.llm.temperature) == 0.699999988079071044921875; }},
    {"f32_exponent", "llm: {top_p: 5e-1}", [](const Config& c) { return c.llm.top_p == 0.5f; }},
    {"f32_inf", "llm: {top_p: .Inf}",
     [](const Config& c) { return std::isinf(c.llm.top_p) && c.llm.top_p > 0; }},
    {"f32_negative_inf", "llm: {top_p: -.inf}",
     [](const Config& c) { return std::isinf(c.llm.top_p) && c.llm.top_p < 0; }},
    {"f32_nan", "llm: {top_p: .NaN}", [](const Config& c) { return std::isnan(c.llm.top_p); }},
    {"bool_yes", "server: {sanitize_tools: yes}", [](const Config& c) { return c.server.sanitize_tools; }},
    {"bool_upper_off", "logging: {include_request_id: OFF}",
     [](const Config& c) { return !c.logging.include_request_id; }},
    {"bool_y", "image_pipeline: {enabled: y}", [](const Config& c) { return c.image_pipeline.enabled; }},
    {"bool_n", "image_pipeline: {enabled: N}", [](const Config& c) { return !c.image_pipeline.enabled; }},
    {"bool_mixed_case", "cache: {enabled: TrUe}", [](const Config& c) { return c.cache.enabled; }},
    {"text_number", "image_pipeline: {ocr_engine: 123}",
     [](const Config& c) { return c.image_pipeline.ocr_engine == "123"; }},
    {"text_tilde", "cache: {cache_dir: ~}", [](const Config& c) { return c.cache.cache_dir == "~"; }},
    {"text_empty", "cache: {cache_dir: }", [](const Config& c) { return c.cache.cache_dir.empty(); }},
    {"text_true", "logging: {level: true}", [](const Config& c) { return c.logging.level == "true"; }},
    {"bind_empty_reads", "server:\n  bind:\n", [](const Config& c) { return c.server.bind.empty(); }},
    {"optional_tilde", "upstreams: [{name: a, url: u, api_key: ~}]",
     [](const Config& c) { return !c.upstreams[0].api_key; }},
    {"optional_null", "upstreams: [{name: a, url: u, api_key: null}]",
     [](const Config& c) { return !c.upstreams[0].api_key; }},
    {"optional_empty", "upstreams:\n- name: a\n  url: u\n  api_key:\n",
     [](const Config& c) { return !c.upstreams[0].api_key; }},
    {"optional_quoted_empty", "upstreams: [{name: a, url: u, api_key: \"\"}]",
     [](const Config& c) { return c.upstreams[0].api_key == ""; }},
    {"optional_quoted_null", "logging: {file: 'null'}",
     [](const Config& c) { return c.logging.file == "null"; }},
    {"list_flow", "tool_execution: {allowed_commands: [ls]}",
     [](const Config& c) { return c.tool_execution.allowed_commands == std::vector<std::string>{"ls"}; }},
    {"list_twice", "tool_execution: {allowed_commands: [ls, ls]}",
     [](const Config& c) {
       // Lists keep duplicates and order: [ls, ls] reads as two equal entries, not one.
       return c.tool_execution.allowed_commands == std::vector<std::string>{"ls", "ls"};
     }},
    {"list_empty_value", "routing:\n  fast_local_intents:\n",
     [](const Config& c) { return c.routing.fast_local_intents.empty(); }},
    {"list_empty_flow", "routing: {fast_local_intents: []}",
     [](const Config& c) { return c.routing.fast_local_intents.empty(); }},
    {"list_numbers_as_text", "routing: {fast_local_intents: [1, true]}",
     [](const Config& c) {
       // Plain scalars in a string list keep their spelling, so 1 and true become the texts "1"
       // and "true". The refused rows with routing: {fast_local_intents: ~} show that the pass
       // reached through a null list refuses a number in a text key.
       return c.routing.fast_local_intents == std::vector<std::string>{"1", "true"};
     }},
    {"alias_scalar", "x: &v 42\nllm: {max_context: *v}",
     [](const Config& c) { return c.llm.max_context == 42; }},
    {"alias_section_from_skipped_key", "defs: {s: &s {bind: \"0.0.0.0:1\"}}\nserver: *s",
     [](const Config& c) { return c.server.bind == "0.0.0.0:1"; }},
    {"upstreams_in_order", "upstreams:\n- {name: a, url: u1}\n- {name: b, url: u2, models: [m]}\n",
     [](const Config& c) {
       // Sequence order is kept. The first element is the one named a, and the second, with its
       // one-item models list, follows it.
       return c.upstreams.size() == 2 && c.upstreams[0].name == "a" && c.upstreams[1].models.size() == 1;
     }},
    // Only the second pass takes these; the first fails on "~" for a list.
    {"second_pass_null_list", "routing: {fast_local_intents: ~}",
     [](const Config& c) { return c.routing.fast_local_intents.empty(); }},
    {"second_pass_null_section", "tool_execution: ~\nrouting: {fast_local_intents: ~}",
     [](const Config& c) { return c.tool_execution.require_confirmation_for.empty(); }},
    {"second_pass_float_from_int", "routing: {fast_local_intents: ~, confidence_threshold: 1}",
     [](const Config& c) { return c.routing.confidence_threshold == 1.0f; }},
    {"second_pass_float_beyond_f32",
     "routing: {fast_local_intents: ~}\nllm: {top_p: 1e39, repeat_penalty: -1e300}",
     [](const Config& c) {
       // 1e39 is above the largest finite f32 (about 3.4e38), so this pass stores +infinity, and
       // -1e300 stores -infinity. The refused row f32_too_large_first_pass_then_second has the
       // same 1e39 but reports only the second pass's error, the one on on.
       return std::isinf(c.llm.top_p) && c.llm.top_p > 0 && std::isinf(c.llm.repeat_penalty) &&
              c.llm.repeat_penalty < 0;
     }},
    {"second_pass_quoted_text", "routing: {fast_local_intents: ~}\nllm: {model: \"123\"}",
     [](const Config& c) { return c.llm.model == "123"; }},
};

// Every accepted row is read with Config::from_yaml_str in table order. A row that fails to read
// prints the reading error's debug form and, being an ASSERT, ends the test there, so the rows
// after it are not checked in that run.
TEST(ValueForms, AcceptedTexts) {
  for (const auto& row : accepted_cases) {
    // All rows share this one test, so the trace is what tells which row a failure belongs to.
    SCOPED_TRACE(row.name);
    auto config = Config::from_yaml_str(row.yaml);
    ASSERT_TRUE(config.has_value()) << config.error().debug_string();
    // Reached only after the read succeeded, so dereferencing the result is valid. EXPECT lets the
    // loop go on to the next row.
    EXPECT_TRUE(row.holds(*config));
  }
}

// One row of the refused table. The expected error is compared as the whole debug string, which
// holds the message and, for the unknown anchor, the line and column, so any change in wording
// fails the row.
struct Refused {
  const char* name;
  const char* yaml;
  const char* error;  // debug form of the reading error
};

// Several rows show how a value is classed before the type check. A quoted number stays a string,
// an empty value or ~ is the unit value, and 18446744073709551616 (one past the u64 maximum) is
// taken as a floating point. A null or empty upstream element fails like an empty mapping, and
// when both name and url are missing, name is the field reported.
const Refused refused_cases[] = {
    {"u64_from_float", "llm: {max_context: 8192.0}",
     R"(Error("invalid type: floating point `8192.0`, expected u64"))"},
    {"u64_quoted", "llm: {max_context: \"8192\"}", R"(Error("invalid type: string \"8192\", expected u64"))"},
    {"u64_negative", "llm: {timeout_secs: -1}", R"(Error("invalid value: integer `-1`, expected u64"))"},
    {"u64_null", "cache: {ttl_minutes: ~}", R"(Error("invalid type: unit value, expected u64"))"},
    {"u64_empty", "cache:\n  ttl_minutes:\n", R"(Error("invalid type: unit value, expected u64"))"},
    {"u64_too_large", "llm: {max_context: 18446744073709551616}",
     R"(Error("invalid type: floating point `18446744073709551616.0`, expected u64"))"},
    {"u32_too_large", "llm: {top_k: 4294967296}",
     R"(Error("invalid value: integer `4294967296`, expected u32"))"},
    {"u32_dimension_too_large", "image_pipeline: {max_dimension: 4294967296}",
     R"(Error("invalid value: integer `4294967296`, expected u32"))"},
    {"u8_too_large", "image_pipeline: {jpeg_quality: 256}",
     R"(Error("invalid value: integer `256`, expected u8"))"},
    {"u8_negative", "image_pipeline: {jpeg_quality: -1}",
     R"(Error("invalid value: integer `-1`, expected u8"))"},
    {"f32_quoted", "routing: {confidence_threshold: \"0.9\"}",
     R"(Error("invalid type: string \"0.9\", expected f32"))"},
    {"f32_too_large_first_pass_then_second",
     "cache: {similarity_threshold: 1e39}\nrouting: {fast_local_intents: ~}\nimage_pipeline: {enabled: on}",
     R"(Error("invalid type: string \"on\", expected a boolean"))"},
    {"f32_word_infinity", "llm: {top_p: infinity}",
     R"(Error("invalid type: string \"infinity\", expected f32"))"},
    {"bool_quoted", "image_pipeline: {enabled: \"true\"}",
     R"(Error("invalid type: string \"true\", expected a boolean"))"},
    {"bool_yes_in_second_pass", "routing: {fast_local_intents: ~}\nimage_pipeline: {enabled: yes}",
     R"(Error("invalid type: string \"yes\", expected a boolean"))"},
    {"text_sequence", "llm: {model: [a]}", R"(Error("invalid type: sequence, expected a string"))"},
    {"text_number_in_second_pass", "routing: {fast_local_intents: ~}\nimage_pipeline: {ocr_engine: 123}",
     R"(Error("invalid type: integer `123`, expected a string"))"},
    {"list_scalar", "tool_execution: {allowed_commands: ls}",
     R"(Error("invalid type: string \"ls\", expected a sequence"))"},
    {"list_of_maps", "tool_execution: {allowed_commands: [{a: 1}]}",
     R"(Error("invalid type: map, expected a string"))"},
    {"optional_number_in_second_pass", "routing: {fast_local_intents: ~}\nlogging: {file: 5}",
     R"(Error("invalid type: integer `5`, expected a string"))"},
    {"section_sequence", "text_compression: [1, 2]",
     R"(Error("invalid type: sequence, expected struct TextCompressionConfig"))"},
    {"section_text", "server: fast",
     R"(Error("invalid type: string \"fast\", expected struct ServerConfig"))"},
    {"section_number", "llm: 5", R"(Error("invalid type: integer `5`, expected struct LlmConfig"))"},
    {"section_boolean", "cache: true",
     R"(Error("invalid type: boolean `true`, expected struct CacheConfig"))"},
    {"section_null_key_value", "text_compression: {max_lines_per_file: ~}",
     R"(Error("invalid type: unit value, expected u64"))"},
    {"root_sequence", "- a\n- b\n", R"(Error("invalid type: sequence, expected struct Config"))"},
    {"root_text", "hello", R"(Error("invalid type: string \"hello\", expected struct Config"))"},
    {"root_number", "42", R"(Error("invalid type: integer `42`, expected struct Config"))"},
    {"upstream_without_url", "upstreams: [{name: a}]", R"(Error("missing field `url`"))"},
    {"upstream_without_name", "upstreams: [{url: u}]", R"(Error("missing field `name`"))"},
    {"upstream_empty_mapping", "upstreams: [{}]", R"(Error("missing field `name`"))"},
    {"upstream_null_element", "upstreams: [~]", R"(Error("missing field `name`"))"},
    {"upstream_empty_element", "upstreams:\n-\n", R"(Error("missing field `name`"))"},
    {"upstreams_mapping", "upstreams: {name: a}", R"(Error("invalid type: map, expected a sequence"))"},
    {"second_pass_number_key", "routing: {fast_local_intents: ~}\nserver: {1: a}",
     R"(Error("invalid type: integer `1`, expected field identifier"))"},
    {"second_pass_null_key", "routing: {fast_local_intents: ~}\n~: a",
     R"(Error("invalid type: unit value, expected field identifier"))"},
    {"unknown_alias", "llm: {model: *nothing}", R"(Error("unknown anchor", line: 1, column: 14))"},
};

// read_error returns "ok" for a text that reads, so a row that is wrongly accepted fails with "ok"
// against its expected error. EXPECT_EQ keeps the loop going over every row.
TEST(ValueForms, RefusedTexts) {
  for (const auto& row : refused_cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_error(row.yaml), row.error);
  }
}

// A key that the record does not have, in another letter case, is skipped.
TEST(ValueForms, KeysMatchExactly) {
  // Keys match with case: Server, Bind and Enabled are unknown keys and are skipped, so the values
  // checked below are the defaults, not x, y or false.
  const Config config = read_ok("Server: {bind: x}\nserver: {Bind: y}\nimage_pipeline: {Enabled: false}\n");
  EXPECT_EQ(config.server.bind, "127.0.0.1:8080");
  // enabled defaults to true, so Enabled: false had no effect.
  EXPECT_TRUE(config.image_pipeline.enabled);
}

// Unknown keys are skipped whatever their value holds, even a merge.
TEST(ValueForms, UnknownKeysSkippedWithValues) {
  // extra holds a sequence, a nested map and a tagged scalar, and llm.other holds a nested map
  // with a list. All of them are skipped without error, while the known model key beside them is
  // still read.
  const Config config = read_ok("extra: [1, {a: [b, c]}, !custom x]\nllm: {other: {deep: [1]}, model: m}\n");
  EXPECT_EQ(config.llm.model, "m");
  // max_context is not in the text, so it keeps its default of 8192. A section with an unknown key
  // still keeps its other fields.
  EXPECT_EQ(config.llm.max_context, 8192u);
}

}  // namespace
}  // namespace lorvanta::config
