/*
 * Lower-cases message content for the intent classifier. Text that is all ASCII goes through the
 * byte-wise ASCII fold. Any other text goes through an ICU case map opened for the root locale,
 * and if that cannot be opened or fails, the ASCII fold is used instead, leaving non-ASCII bytes
 * as they are. Content is handled part by part: plain strings and text parts are lowered, and
 * every other part is copied.
 */
#include "server/routing/lowercase.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "text/ascii_case.hpp"

namespace lorvanta::routing {
namespace {

// Any byte at 0x80 or above sends the text to ICU; an empty text counts as ASCII.
bool is_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct CaseMapClose {
  void operator()(UCaseMap* map) const noexcept { ucasemap_close(map); }
};

std::optional<std::string> icu_lower(std::string_view text) {
  // ICU takes int32_t lengths, so texts longer than INT32_MAX / 2 bytes are never handed to it and
  // fall back to the ASCII fold.
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The unique_ptr with CaseMapClose closes the map on every return path, the early failures
  // included.
  std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status) || map == nullptr) return std::nullopt;

  const auto source_length = static_cast<int32_t>(text.size());
  // The first attempt uses an output as long as the input, which is enough whenever no character
  // grows when lowered.
  std::string out(text.size(), '\0');
  int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                        source_length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // Some characters lower-case to longer sequences; retry with the exact size.
    status = U_ZERO_ERROR;
    // On overflow ICU has reported the length it needs, so the second call gets a buffer of
    // exactly that size.
    out.assign(static_cast<std::size_t>(length), '\0');
    length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                  source_length, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // Trims to the bytes actually written, which can be fewer than the input: the three-byte U+1E9E
  // lowers to the two-byte U+00DF.
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

std::string lowercase_text(std::string_view text) {
  if (is_ascii(text)) return text::ascii_lower(text);
  // A nullopt from ICU falls through to the ASCII fold, which changes A-Z only.
  if (auto lowered = icu_lower(text)) return std::move(*lowered);
  return text::ascii_lower(text);  // only when the case map cannot be had at all
}

model::ContentPart lowercase_part(const model::ContentPart& part) {
  if (const auto* text = std::get_if<model::ContentPartText>(&part)) {
    return model::ContentPartText{lowercase_text(text->text)};
  }
  return part;
}

model::MessageContent lowercase_content(const model::MessageContent& content) {
  // A plain string stays a plain string; otherwise the variant must hold a part list, and std::get
  // throws bad_variant_access if it holds anything else.
  if (const auto* text = std::get_if<std::string>(&content)) return lowercase_text(*text);
  const auto& parts = std::get<std::vector<model::ContentPart>>(content);
  std::vector<model::ContentPart> lowered;
  lowered.reserve(parts.size());
  for (const auto& part : parts) lowered.push_back(lowercase_part(part));
  return lowered;
}

}  // namespace lorvanta::routing
