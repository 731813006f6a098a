#pragma once

// http and https addresses parsed as the WHATWG URL Standard parses them, the way the page's own
// `new URL()` sees them: scheme and domain in lower case, IPv4 numbers in any of their forms
// rewritten as dotted decimal, IPv6 compressed, the default port dropped, "." and ".." segments
// resolved, backslashes read as slashes, the standard's percent-encoding sets applied, and
// internationalised domain names turned into ASCII by the standard's UTS #46 processing (ICU), as
// the page's web view does, so that both sides accept the same hosts.
//
// Only the two special schemes "http" and "https" are parsed; an address with any other scheme is
// refused. Text is expected as UTF-8 (the program's strings are checked when they are read);
// outside the host, other bytes are percent-encoded one by one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace penwise::platform {

enum class HostKind { domain, ipv4, ipv6 };

struct Url {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded; empty when there is none
  std::string password;  // percent-encoded; empty when there is none
  std::string host;      // a lower-case ASCII domain, a dotted IPv4 address or "[" IPv6 "]"
  HostKind host_kind = HostKind::domain;
  std::optional<std::uint16_t> port;    // absent for no port and for the scheme's default port
  std::string path = "/";               // always begins with "/"
  std::optional<std::string> query;     // without the "?"; present but empty for a bare "?"
  std::optional<std::string> fragment;  // without the "#"; present but empty for a bare "#"

  // The standard's serialisation (the `href` of the page's URL object).
  std::string href() const;
};

// An absolute address, or nothing.
std::optional<Url> parse_url(std::string_view input);

// An address, absolute or relative to `base`, or nothing.
std::optional<Url> parse_url(std::string_view input, const Url& base);

// `text` as one path segment of an http(s) address: the path percent-encode set, plus "/", "%"
// and "\\", so that the segment never splits, escapes or turns into a different path.
std::string encode_path_segment(std::string_view text);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as the standard's serializer writes it: every byte but ASCII
// letters, digits and "*-._" percent-encoded, a space as "+", pairs joined by "&".
std::string form_encode(const FormPairs& pairs);

// The name-value pairs of a query or body in that form, in order: empty sequences skipped, a
// sequence without "=" read as a name with an empty value, "+" read as a space, percent escapes
// decoded, and ill-formed UTF-8 replaced by U+FFFD.
FormPairs form_decode(std::string_view text);

}  // namespace penwise::platform
