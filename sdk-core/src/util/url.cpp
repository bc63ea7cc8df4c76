/*
 * Cuts a URL text into parts from the outside in: white space, scheme, fragment, query, authority,
 * and what is left becomes the path. parse_url hands the host to parse_host, which also runs
 * check_ipv4, and the port to parse_port; the first error met ends the parse and is returned in
 * place of a Url. Whether the scheme is special decides how slashes, an empty host and the path
 * are treated. The Url methods only read the finished parts, and port_or_default puts back a
 * default port that the parser left out.
 */
#include "util/url.h"

#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace kavro::util {

namespace {

constexpr std::string_view kRelative = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidDomain = "invalid domain character";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" has no default port, yet it follows the special rules for backslashes and for the path.
bool is_special(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

// Takes an unsigned char so that bytes from 0x80 up do not turn negative and fall under the 0x20
// test; they pass and reach the host unchanged.
bool forbidden_in_domain(unsigned char c) {
  constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  return c <= 0x20 || c == 0x7f || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// A host that ends in a number is an IPv4 address: dotted decimal parts, each at most 255.
std::expected<bool, std::string> check_ipv4(std::string_view host) {
  std::string_view last = host;
  if (last.ends_with('.')) last.remove_suffix(1);
  if (const auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  // False means an ordinary name such as "v1.example". An all-digit last label commits the host to
  // the four-part check, so "a.1" and "1.2.3" are errors, not names.
  if (last.empty() || !std::ranges::all_of(last, is_digit)) return false;
  std::size_t parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    auto end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const auto part = host.substr(start, end - start);
    if (part.empty()) {
      // An empty part is accepted only at the very end, after a trailing dot: "1.2.3.4." passes,
      // "1..2.3" does not.
      if (end != host.size()) return fail(kInvalidIpv4);
    } else {
      // The tests run left to right, so std::stoi only sees one to three digits and cannot throw.
      if (!std::ranges::all_of(part, is_digit) || part.size() > 3 || std::stoi(std::string(part)) > 255)
        return fail(kInvalidIpv4);
      ++parts;
    }
    start = end + 1;
  }
  if (parts != 4) return fail(kInvalidIpv4);
  return true;
}

std::expected<std::string, std::string> parse_host(std::string_view host) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return fail(kInvalidIpv6);
    boost::system::error_code ec;
    // Only the error code is used: the address keeps its given spelling apart from letter case, so
    // "[::0001]" is not shortened.
    boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
    if (ec) return fail(kInvalidIpv6);
    std::string out;
    for (char c : host) out += lower(c);
    return out;
  }
  std::string out;
  out.reserve(host.size());
  for (char c : host) {
    if (forbidden_in_domain(static_cast<unsigned char>(c))) return fail(kInvalidDomain);
    out += lower(c);
  }
  // Only the error matters here; a name and a good IPv4 address are both returned as folded above.
  if (auto ipv4 = check_ipv4(out); !ipv4) return std::unexpected(ipv4.error());
  return out;
}

std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view port) {
  if (port.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (!is_digit(c)) return fail(kInvalidPort);
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the value never passes 655359 and a long run of digits cannot
    // overflow.
    if (value > 65535) return fail(kInvalidPort);
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::uint16_t> Url::port_or_default() const {
  return port ? port : default_port(scheme);
}

std::string Url::bare_host() const {
  if (!host) return {};
  if (host->starts_with('[') && host->ends_with(']')) return host->substr(1, host->size() - 2);
  return *host;
}

// A query that is present but empty still adds its "?", so the target can end in one.
std::string Url::target() const {
  std::string out = path.empty() ? "/" : path;
  if (query) out += "?" + *query;
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);

  Url url;
  url.text = std::string(text);
  const auto colon = text.find(':');
  // An empty text has no colon, so the first test ends the condition before front() would read
  // from it.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) return fail(kRelative);
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail(kRelative);
    url.scheme += lower(c);
  }
  std::string_view rest = text.substr(colon + 1);
  const bool special = is_special(url.scheme);

  // The fragment is cut before the query because a "?" after "#" belongs to the fragment: "a#b?c"
  // has no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = url.scheme != "file";
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    const auto bracket = authority.rfind(']');
    const auto port_colon = authority.rfind(':');
    // A colon counts as the port separator only after the closing bracket: "[::1]:8443" splits
    // into "[::1]" and "8443", while the colons in "[::1]" alone are part of the address.
    if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
      host = authority.substr(0, port_colon);
      port = authority.substr(port_colon + 1);
    }
    if (host.empty()) {
      if (special || !port.empty()) return fail(kEmptyHost);
    } else {
      auto parsed_host = parse_host(host);
      if (!parsed_host) return std::unexpected(parsed_host.error());
      url.host = std::move(*parsed_host);
    }
    auto parsed_port = parse_port(port);
    if (!parsed_port) return std::unexpected(parsed_port.error());
    if (*parsed_port && *parsed_port != default_port(url.scheme)) url.port = *parsed_port;
  }

  url.path = std::string(rest);
  if (special) {
    for (char& c : url.path) {
      if (c == '\\') c = '/';
    }
    if (url.path.empty() || url.path.front() != '/') url.path.insert(url.path.begin(), '/');
  }
  return url;
}

}  // namespace kavro::util
