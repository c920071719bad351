#pragma once
// Texts written for people reading logs and error messages: in double quotes, with
// \" \\ \n \r \t \0 escaped and other characters that print nothing as \u{1b}. The
// rules differ in which characters they count as printing nothing and in how they
// show bytes that are not UTF-8.

#include <string>
#include <string_view>

namespace lorvanta::text {

// A configuration value: the control characters (C0, DEL, C1) escaped; each
// ill-formed part of the UTF-8 as one U+FFFD.
std::string quote_config_value(std::string_view text);

// A JSON string that a refusal names: beside the control characters, those that
// show nothing or move text when printed (format characters, private use)
// escaped; bytes that are not UTF-8 kept as they are.
std::string quote_json_string(std::string_view text);

// A path: as a configuration value, but each byte that is not UTF-8 as \xNN.
std::string quote_path(std::string_view bytes);

}  // namespace lorvanta::text
