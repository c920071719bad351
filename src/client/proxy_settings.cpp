/*
 * Reads proxy variables into a ProxySettings and picks a proxy per URL. from() takes the first
 * non-blank value of each variable group and lets all_proxy fill a scheme that has none. It checks
 * each proxy URL with libcurl's URL parser and keeps libcurl's rewritten form, then splits
 * no_proxy into lower-case entries. proxy_for() returns the scheme's proxy unless the host matches
 * an entry. An entry matches by name at a label boundary, by equal address, or by address prefix.
 */
#include "client/proxy_settings.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "text/ascii_case.hpp"

namespace lorvanta::client {
namespace {

// The empty string returned for a direct connection, so proxy_for can return a reference in every
// case.
const std::string kNone;

// Strips only spaces and tabs, from both ends.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The first of the names that is set to a non-empty value.
std::optional<std::pair<std::string, std::string>> first_set(const Environment& environment,
                                                             std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto it = environment.find(name);
    // A value of only blanks counts as unset, so the next name is tried: http_proxy set to spaces
    // with HTTP_PROXY set picks HTTP_PROXY.
    if (it != environment.end() && !trim(it->second).empty())
      return std::pair{std::string(name), std::string(trim(it->second))};
  }
  return std::nullopt;
}

// A proxy URL as libcurl reads it (a value without scheme is an http proxy); the
// error is libcurl's reason, never the value (it may hold a password).
std::expected<std::string, std::string> parse_proxy(const std::string& value) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::unexpected(std::string("out of memory"));
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, value.c_str(), CURLU_GUESS_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return std::unexpected(std::string("no scheme"));
  const std::string s = text::ascii_lower(scheme);
  curl_free(scheme);
  static constexpr std::array<std::string_view, 6> kSchemes{"http",    "https",  "socks4",
                                                            "socks4a", "socks5", "socks5h"};
  if (std::find(kSchemes.begin(), kSchemes.end(), s) == kSchemes.end())
    return std::unexpected("unsupported proxy scheme " + s);
  char* host = nullptr;
  // The host is fetched only to require one; its text is freed unused.
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return std::unexpected(std::string("no host"));
  curl_free(host);
  char* full = nullptr;
  // The stored proxy is the URL as libcurl rebuilds it, with a guessed scheme written out.
  if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK)
    return std::unexpected(std::string("does not form a URL"));
  std::string text = full;
  curl_free(full);
  return text;
}

struct Address {
  int family = 0;
  // Holds an IPv6 address; an IPv4 one fills the first four bytes and the rest stay zero, which
  // lets line-by-line array comparison work for both.
  std::array<unsigned char, 16> bytes{};
};

std::optional<Address> parse_address(std::string_view text) {
  Address address;
  const std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (inet_pton(AF_INET6, s.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

bool same_prefix(const Address& a, const Address& b, unsigned bits) {
  // Compares whole bytes, then a masked partial byte. For 20 bits, bytes 0 and 1 are compared
  // fully and byte 2 under mask 0xF0, and then bits reaches 0. With 0 bits it returns true.
  for (unsigned i = 0; i < 16 && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    const unsigned take = std::min(bits, 8u);
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - take));
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

std::string_view unbracket(std::string_view host) {
  // Strips the brackets of an IPv6 literal such as "[::1]" so inet_pton can read it.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Whether a host matches one entry: a host or domain name (its sub-domains
// included), an address, or an address range written with a prefix length.
bool matches(std::string_view host, std::string_view entry) {
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    const auto net = parse_address(entry.substr(0, slash));
    const auto address = parse_address(host);
    // A range matches only an address of its own family; a name never matches a range.
    if (!net || !address || net->family != address->family) return false;
    unsigned bits = 0;
    const std::string_view len = entry.substr(slash + 1);
    if (len.empty() || len.size() > 3) return false;
    for (char c : len) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + static_cast<unsigned>(c - '0');
    }
    // Capped by family; a length of 0 matches every address of that family.
    if (bits > (net->family == AF_INET ? 32u : 128u)) return false;
    return same_prefix(*net, *address, bits);
  }
  const auto a = parse_address(host);
  const auto b = parse_address(entry);
  // If either side is an address, only an equal address of the same family matches, and no suffix
  // rule applies.
  if (a || b) return a && b && a->family == b->family && a->bytes == b->bytes;
  if (host == entry) return true;
  // The suffix must begin at a dot: entry "example.com" matches "api.example.com" but not
  // "badexample.com".
  return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

// Copies only the names in kProxyVariables; an unset variable is absent, while a set but empty one
// is present.
Environment process_environment() {
  Environment environment;
  for (std::string_view name : kProxyVariables) {
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) environment.emplace(key, value);
  }
  return environment;
}

std::expected<ProxySettings, std::string> ProxySettings::from(const Environment& environment) {
  ProxySettings settings;
  // Any REQUEST_METHOD entry, even an empty one, counts as running under CGI.
  const bool cgi = environment.contains("REQUEST_METHOD");
  auto all = first_set(environment, {"all_proxy", "ALL_PROXY"});
  auto http =
      cgi ? first_set(environment, {"http_proxy"}) : first_set(environment, {"http_proxy", "HTTP_PROXY"});
  auto https = first_set(environment, {"https_proxy", "HTTPS_PROXY"});
  // all_proxy applies only to a scheme whose own variables are all unset or blank.
  if (!http) http = all;
  if (!https) https = all;
  // http is checked first, then https; the first value that does not parse ends the call with its
  // variable's name.
  for (auto [variable, target] : {std::pair{&http, &settings.http_}, std::pair{&https, &settings.https_}}) {
    if (!*variable) continue;
    auto parsed = parse_proxy((*variable)->second);
    if (!parsed) return std::unexpected("Invalid proxy URL in " + (*variable)->first + ": " + parsed.error());
    *target = std::move(*parsed);
  }
  if (auto no_proxy = first_set(environment, {"no_proxy", "NO_PROXY"})) {
    std::string_view rest = no_proxy->second;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view entry = trim(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      // A "*" anywhere in the list bypasses every host; the entry itself is still stored like any
      // other.
      if (entry == "*") settings.bypass_all_ = true;
      while (entry.starts_with('.')) entry.remove_prefix(1);
      entry = unbracket(entry);
      // Empty entries, as between two commas, are skipped.
      if (!entry.empty()) settings.no_proxy_.push_back(text::ascii_lower(entry));
    }
  }
  return settings;
}

const std::string& ProxySettings::proxy_for(std::string_view scheme, std::string_view host) const {
  // Any scheme other than http or https gets no proxy.
  const std::string& proxy = scheme == "https" ? https_ : scheme == "http" ? http_ : kNone;
  if (proxy.empty() || bypassed(host)) return kNone;
  return proxy;
}

bool ProxySettings::bypassed(std::string_view host) const {
  if (bypass_all_) return true;
  // The host is lowered and unbracketed as the entries were, so matching ignores ASCII case.
  const std::string name = text::ascii_lower(unbracket(host));
  return std::any_of(no_proxy_.begin(), no_proxy_.end(),
                     [&](const std::string& entry) { return matches(name, entry); });
}

}  // namespace lorvanta::client
