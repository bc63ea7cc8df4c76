#pragma once
// Absolute URLs as the SDK takes them: the gateway URL given to the SDK object, the market-data
// URLs and the streaming endpoints a token reply names. The parser follows the usual web rules in
// the parts the SDK looks at: the scheme and a domain host are folded to lower case, the special
// schemes (http, https, ws, wss, ftp) need a host, their default port is dropped, and their path
// is at least "/". Nothing is percent-encoded or decoded.
//
// Error texts are the conventional URL-parser ones: "relative URL without a base", "empty host",
// "invalid port number", "invalid domain character", "invalid IPv4 address",
// "invalid IPv6 address".
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::util {

struct Url {
  std::string text;                     // the text as given (surrounding white space removed)
  std::string scheme;                   // lower case
  std::optional<std::string> host;      // lower case for a domain; an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;    // none when absent or the scheme's default
  std::string path;                     // "/" at least for the special schemes
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The port given, or the scheme's default (443 for https and wss, 80 for http and ws).
  std::optional<std::uint16_t> port_or_default() const;
  // The host without IPv6 brackets, for name resolution.
  std::string bare_host() const;
  // Path and query as an HTTP request target.
  std::string target() const;
};

std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace kavro::util
