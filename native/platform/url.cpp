/*
 * Parses http and https URLs, absolute or relative to a base, into normalised parts, and reads and
 * writes form-encoded pairs. Both parse_url overloads run basic_parse, a state machine that goes
 * through the cleaned input byte by byte and hands the host to parse_host. There a bracketed host
 * is read as IPv6; another is percent-decoded, converted to ASCII and then taken as IPv4 or as a
 * domain. The parts are stored already encoded, so Url::href merely joins them.
 */
#include "platform/url.h"

#include "platform/utf16.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace penwise::platform {
namespace {

// Lies outside the byte values 0 to 255, so a NUL byte in the input is not mistaken for the end.
// The character tests take int to accept it.
constexpr int kEndOfInput = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15. The caller must have
  // checked that `c` is a hex digit.
  return (c | 0x20) - 'a' + 10;
}

// The percent-encode sets. Every byte of a non-ASCII character lies above 0x7E and is encoded.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
// As browsers ship it: "^" stays as it is in paths.
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
// Unlike the path set this one holds '%' and '/', so a text is encoded as plain data: "50%"
// becomes "50%25" and a slash cannot start a new segment.
bool in_path_segment_set(unsigned char c) { return in_path_set(c) || c == '/' || c == '%' || c == '\\'; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Works on single bytes, so a two-byte character such as C3 A9 becomes "%C3%A9". The sets used by
// the URL parser leave '%' out, so escapes already in the input are kept and not encoded twice.
void percent_encode(std::string& out, char c, bool (*in_set)(unsigned char)) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  if (in_set(byte)) {
    out += '%';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  } else {
    out += c;
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or malformed escape is copied as it stands. Decoded bytes are not looked at
    // again: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// `lower` must already be in lower case, since only `text` is folded.
bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && equals_ascii_case_insensitive(label.substr(0, 4), "xn--");
}

// The parts are views into `text`. There is one more part than there are separators, empty ones
// included, so the result has at least one element and callers may use back() at once.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// ---- IPv4 ----

// The value of one dotted part in decimal, octal ("0" prefix) or hexadecimal ("0x"), capped just
// above what any check below can accept.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    // A bare "0x" leaves no digits and counts as 0. A single "0" does not get here or to the octal
    // branch, because both need two characters.
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (const char c : part) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap of 2^40 lies above the largest IPv4 limit, 2^32, so a capped value is still refused
    // later, while multiplying it by 16 stays well inside 64 bits.
    if (value > kCap) value = kCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits_only = true;
    for (const char c : last) digits_only = digits_only && is_ascii_digit(c);
    if (digits_only) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split(text, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the others leave. In "127.1" there are two numbers, so the
  // last may go up to 2^24 - 1, and 127 shifted by 24 plus 1 gives 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 255) + '.' +
         std::to_string((address >> 8) & 255) + '.' + std::to_string(address & 255);
}

// ---- IPv6 ----

std::optional<std::string> parse_ipv6(std::string_view input) {
  // Pieces start as zero, so those that "::" stands for need no writing. `compress` remembers the
  // index at which the pieces after "::" begin.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEndOfInput; };

  // A leading colon is accepted only as part of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEndOfInput) {
    if (piece == 8) return std::nullopt;
    // The colon after a piece is consumed with that piece, so a colon here is the second of a
    // "::", and only one "::" may occur.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal; go back and read them again as the first decimal
      // number of a dotted IPv4 tail. The tail fills two pieces, so it may start at index 6 at the
      // latest.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEndOfInput) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The index
        // moves on after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", has no piece after it.
      if (at(p) == kEndOfInput) return std::nullopt;
    } else if (at(p) != kEndOfInput) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after "::" to the end of the address, last one first. For "1::2",
  // `compress` is 2 and `piece` is 3, so one swap brings the 2 from index 2 to index 7 and leaves
  // zeros between.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece its own colon is already written, so one more completes the "::";
      // at the start both are needed.
      out += i == 0 ? "::" : ":";
      // One less than the run, since the loop's increment takes the last step.
      i += best_length - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 15;
      // Leading zeros are dropped, but the lowest digit is written even when it is 0, so a zero
      // piece gives "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out += kDigits[digit];
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Domains ----

bool is_forbidden_domain_byte(unsigned char c) {
  switch (c) {
    case ' ': case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|': case '%':
      return true;
    default:
      return c < 0x20 || c >= 0x7F;
  }
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The standard's UTS #46 settings: non-transitional, CheckBidi and CheckJoiners on, STD3 rules
// off. ICU has no switch for CheckHyphens and VerifyDnsLength, which the standard turns off, so
// the errors only those two raise are ignored below, as the browsers built on ICU do.
const UIDNA* uts46() {
  // Opened once, on first use, and kept for the life of the process. If ICU cannot open it, the
  // null pointer is kept as well and each later conversion fails.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                                        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> idna_to_ascii(const std::string& domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  std::string out(std::max<std::size_t>(domain.size() * 4 + 16, 64), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs, so the second attempt has a buffer that fits.
    // Any other failure ends the conversion.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  std::string result;
  // Plain ASCII domains skip ICU and are just lower-cased. A label that starts with "xn--" still
  // goes through it, because its encoded content has to be validated.
  bool needs_idna = !is_ascii(domain);
  if (!needs_idna) {
    for (const std::string_view label : split(domain, '.')) {
      needs_idna = needs_idna || starts_with_ace_prefix(label);
    }
  }
  if (!needs_idna) {
    result.reserve(domain.size());
    for (const char c : domain) result += ascii_lower(c);
  } else {
    auto converted = idna_to_ascii(domain);
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  // The conversion ignores empty-label errors and can leave nothing of the domain, so emptiness is
  // tested on the result.
  if (result.empty()) return std::nullopt;
  for (const char c : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

struct Host {
  std::string text;
  HostKind kind;
};

std::optional<Host> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
    std::optional<std::string> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{std::move(*address), HostKind::ipv6};
  }
  const std::optional<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    std::optional<std::string> address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return Host{std::move(*address), HostKind::ipv4};
  }
  return Host{*ascii, HostKind::domain};
}

// ---- The state machine ----

bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_ascii_case_insensitive(segment, "%2e");
}

// Segments are compared in encoded form. The path set leaves '%' and '.' alone, so an escaped dot
// arrives here as it was typed and has to be matched as "%2e".
bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ascii_case_insensitive(segment, ".%2e") ||
         equals_ascii_case_insensitive(segment, "%2e.") ||
         equals_ascii_case_insensitive(segment, "%2e%2e");
}

// The parser accepts no scheme but http and https, so anything other than "http" means 443.
std::uint16_t default_port(std::string_view scheme) { return scheme == "http" ? 80 : 443; }

// Leading and trailing C0 controls and spaces go, and so does every tab and line break.
std::string preprocess(std::string_view input) {
  std::size_t first = 0;
  std::size_t last = input.size();
  while (first < last && static_cast<unsigned char>(input[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(input[last - 1]) <= 0x20) --last;
  std::string out;
  out.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  }
  return out;
}

// `path` must begin with '/', as the path of a parsed Url does; substr would throw on an empty
// one. "/a/b" gives "a" and "b", and "/" gives one empty segment.
std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> segments;
  for (const std::string_view segment : split(path.substr(1), '/')) segments.emplace_back(segment);
  return segments;
}

// Names the part of the URL the next byte belongs to. A state that finds a byte meant for the next
// one changes `state` and steps the pointer back, so that the byte is read again there.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  path_start,
  path,
  query,
  fragment,
};

// `base` may be null, and then input without a scheme fails. Returns nullopt as soon as a part
// cannot be accepted; until then the parts collect in `url`, with path segments kept apart so that
// ".." can remove one.
std::optional<Url> basic_parse(std::string_view raw, const Url* base) {
  const std::string input = preprocess(raw);
  const std::size_t n = input.size();
  const auto at = [&](std::size_t i) {
    // Going through unsigned char keeps byte 0xFF at 255; as a negative char it could equal
    // kEndOfInput.
    return i < n ? static_cast<int>(static_cast<unsigned char>(input[i])) : kEndOfInput;
  };

  Url url;
  std::vector<std::string> path;
  std::string buffer;
  State state = State::scheme_start;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  const auto copy_authority_from_base = [&] {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.host_kind = base->host_kind;
    url.port = base->port;
  };

  // The pointer is unsigned: "one step back" from 0 wraps and the loop's increment restores it.
  for (std::size_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          // Any other scheme is refused here, even when there is a base to resolve against.
          if (buffer != "http" && buffer != "https") return std::nullopt;
          url.scheme = buffer;
          buffer.clear();
          // "http:page" against an http base is read as a relative reference; with another base
          // scheme or none, "page" becomes the host.
          state = (base != nullptr && base->scheme == url.scheme)
                      ? State::special_relative_or_authority
                      : State::special_authority_slashes;
        } else {
          buffer.clear();
          state = State::no_scheme;
          p = std::size_t(-1);  // start over from the first byte
        }
        break;

      case State::no_scheme:
        // States that read `base` are reached only after this test or the scheme comparison above,
        // so they use it unchecked.
        if (base == nullptr) return std::nullopt;
        state = State::relative;
        --p;
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::relative:
        url.scheme = base->scheme;
        if (c == '/' || c == '\\') {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          path = path_segments(base->path);
          // Empty input or a lone fragment keeps the base's path and query. A '?' replaces the
          // query but keeps the path, and anything else drops the query and the last path segment:
          // "c" against "/a/b" gives "/a/c".
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          } else if (c != kEndOfInput) {
            url.query.reset();
            if (!path.empty()) path.pop_back();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (c == '/' || c == '\\') {
          state = State::special_authority_ignore_slashes;
        } else {
          // A single leading slash keeps the base's host and port but none of its path, so `path`
          // stays empty and the new one starts at the root.
          copy_authority_from_base();
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // The earlier '@' turned out to be part of the credentials, so it is put back in encoded
          // form. With "a@b@h" the user name is first "a", then "a%40b", and the host is "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char ch : buffer) {
            // Only the first colon separates user name from password; later ones are encoded into
            // the password. The flag outlives the buffer, so this holds across several '@' as
            // well.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, ch, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEndOfInput || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // What was collected since the last '@' is the host after all. Stepping back by its
          // length plus one lets the loop's increment land on its first byte, which the host state
          // then reads. This works because the buffer holds one byte for each input byte.
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // Inside brackets a colon belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          std::optional<Host> host = parse_host(buffer);
          if (!host) return std::nullopt;
          url.host = std::move(host->text);
          url.host_kind = host->kind;
          buffer.clear();
          state = State::port;
        } else if (c == kEndOfInput || c == '/' || c == '?' || c == '#' || c == '\\') {
          // The delimiter is left for path_start, which needs to see whether it is a slash, '?',
          // '#' or the end.
          --p;
          if (buffer.empty()) return std::nullopt;
          std::optional<Host> host = parse_host(buffer);
          if (!host) return std::nullopt;
          url.host = std::move(host->text);
          url.host_kind = host->kind;
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEndOfInput || c == '/' || c == '?' || c == '#' || c == '\\') {
          // A colon with no digits after it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (const char digit : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(digit - '0');
              // Testing after each digit keeps a long run of digits from overflowing `value`.
              if (value > 65535) return std::nullopt;
            }
            if (value == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(value);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::path_start:
        state = State::path;
        if (c != '/' && c != '\\') --p;
        break;

      case State::path:
        if (c == kEndOfInput || c == '/' || c == '\\' || c == '?' || c == '#') {
          const bool slash = c == '/' || c == '\\';
          if (is_double_dot(buffer)) {
            if (!path.empty()) path.pop_back();
            // When the path ends in dots, an empty segment keeps its trailing slash: "/a/b/.."
            // gives "/a/". If a slash follows, the next segment supplies it, so "/a/../b" gives
            // "/b". At the root there is nothing to remove and ".." has no effect.
            if (!slash) path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) path.emplace_back();
          } else {
            path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          }
        } else {
          percent_encode(buffer, static_cast<char>(c), in_path_set);
        }
        break;

      case State::query:
        if (c == '#' || c == kEndOfInput) {
          // The query is collected raw and encoded in one go when it ends.
          for (const char ch : buffer) percent_encode(*url.query, ch, in_special_query_set);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::fragment:
        if (c != kEndOfInput) percent_encode(*url.fragment, static_cast<char>(c), in_fragment_set);
        break;
    }
    // Leaves the loop only when the current state has dealt with the end of the input. A state
    // that stepped back there has `p` below `n`, or wrapped round for empty input, so the next
    // state still gets to see the end.
    if (p == n) break;
  }

  // An http(s) path always keeps at least one segment, so it always begins with "/".
  url.path.clear();
  for (const std::string& segment : path) {
    url.path += '/';
    url.path += segment;
  }
  return url;
}

}  // namespace

std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) {
      out += ':';
      out += password;
    }
    out += '@';
  }
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::optional<Url> parse_url(std::string_view input) { return basic_parse(input, nullptr); }

std::string encode_path_segment(std::string_view text) {
  std::string out;
  for (const char c : text) {
    percent_encode(out, c, in_path_segment_set);
  }
  return out;
}

// A space becomes '+', so a real plus sign has to be escaped as "%2B", which the set in the lambda
// sees to. '&' and '=' within names and values are escaped too, so they cannot be taken for
// separators.
std::string form_encode(const FormPairs& pairs) {
  const auto encode = [](std::string& out, std::string_view text) {
    for (const char c : text) {
      if (c == ' ') {
        out += '+';
      } else {
        percent_encode(out, c, [](unsigned char byte) {
          return !(is_ascii_alpha(byte) || is_ascii_digit(byte) || byte == '*' || byte == '-' || byte == '.' ||
                   byte == '_');
        });
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

FormPairs form_decode(std::string_view text) {
  const auto decode = [](std::string_view part) {
    std::string plus_as_space(part);
    // Must come before percent-decoding: afterwards a plus from "%2B" could not be told from one
    // that stands for a space. Decoding can yield any bytes, hence the to_valid_utf8 step on the
    // result.
    for (auto& c : plus_as_space) {
      if (c == '+') c = ' ';
    }
    return to_valid_utf8(percent_decode(plus_as_space));
  };
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view sequence = text.substr(start, end - start);
    // Empty stretches, as in "a=1&&b=2", yield no pair. A stretch without '=' is a name with an
    // empty value, and only the first '=' splits, so "a=b=c" gives "a" and "b=c".
    if (!sequence.empty()) {
      const std::size_t equals = sequence.find('=');
      const std::string_view name = sequence.substr(0, equals);
      const std::string_view value = equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    // When the last stretch ends at the end of the text, this goes one past its size and ends the
    // loop.
    start = end + 1;
  }
  return pairs;
}

std::optional<Url> parse_url(std::string_view input, const Url& base) {
  return basic_parse(input, &base);
}

}  // namespace penwise::platform
