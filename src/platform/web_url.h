#pragma once
// URL parsing as browsers do it. A note's link or image address is judged by what the web view
// and the desktop would make of it, not by a looser reading: `http://0x7f.1/` is 127.0.0.1,
// `http:\\host` names `host`, and percent-escapes in a host are decoded before anyone looks.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvelle::platform {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

struct WebUrl {
  std::string scheme;  // lower case, without the ':'
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::None;
  std::string host;                // serialised: a domain, dotted IPv4, or "[v6]"
  std::optional<uint16_t> port;    // absent when it is the scheme's default
  std::string path;                // serialised path, or the opaque path
  bool opaque_path = false;
  std::optional<std::string> query;     // without the '?'
  std::optional<std::string> fragment;  // without the '#'

  bool special() const;
  // The port to connect to: the explicit one or the scheme's default; absent for schemes
  // without a default.
  std::optional<uint16_t> effective_port() const;
  // The serialisation handed to whoever opens or fetches the URL.
  std::string href() const;
};

// Parses `input`, relative to `base` when given. Fails on what a browser would refuse.
[[nodiscard]] Result<WebUrl> parse_web_url(std::string_view input, const WebUrl* base = nullptr);

// IPv4 parsing of a host, in every form a browser accepts (decimal, octal, hex, 1 to 4 parts).
// Absent when `host` does not end in a number; an error when it does but is no valid address.
[[nodiscard]] Result<std::optional<uint32_t>> parse_ipv4_host(std::string_view host);

// The 16 bytes of an IPv6 literal written without brackets.
std::optional<std::array<uint8_t, 16>> parse_ipv6_literal(std::string_view text);
std::string serialize_ipv6(const std::array<uint8_t, 16>& bytes);

}  // namespace orvelle::platform
