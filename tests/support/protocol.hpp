#pragma once
// The two protocols the service speaks, for the tests that run over both.

#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace lorvanta::testing {

enum class Protocol { http1, http2 };

inline constexpr Protocol kBothProtocols[] = {Protocol::http1, Protocol::http2};

inline std::string_view protocol_name(Protocol protocol) {
  return protocol == Protocol::http1 ? "Http1" : "Http2";
}
inline void PrintTo(Protocol protocol, std::ostream* out) { *out << protocol_name(protocol); }

// Row names for parameterised tests over a protocol, or over a protocol and a
// case with a `name`: "Http1", or "Http1_<name>".
struct ProtocolRowName {
  template <class Info>
  std::string operator()(const Info& info) const {
    if constexpr (std::is_same_v<std::decay_t<decltype(info.param)>, Protocol>) {
      return std::string(protocol_name(info.param));
    } else {
      return std::string(protocol_name(std::get<0>(info.param))) + "_" +
             std::string(std::get<1>(info.param).name);
    }
  }
};

}  // namespace lorvanta::testing
