#include "cli/util/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "cli/util/exceptions.h"
#include "cli/util/text.h"

namespace cli {
namespace {

// The pieces of an address that the checks need; path, query and user information are not kept.
struct Parts {
  std::optional<std::string> scheme;  // lower case
  bool has_authority = false;
  std::string host;  // lower case, brackets removed
  bool bracketed = false;
  std::optional<std::string> port;  // absent when empty
};

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// False for an empty text, which callers rely on: a lone sign is no port, and an empty part is no
// part of an IPv4 address.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Characters outside ASCII whose compatibility normalisation yields one of "/?#@:"; an
// authority holding one of them could be read differently by another URL parser.
bool normalises_to_delimiter(char32_t c) {
  static constexpr std::array<char32_t, 19> CHARS = {
      0x2047, 0x2048, 0x2049, 0x2100, 0x2101, 0x2105, 0x2106, 0x2A74, 0xFE13, 0xFE16,
      0xFE55, 0xFE56, 0xFE5F, 0xFE6B, 0xFF03, 0xFF0F, 0xFF1A, 0xFF1F, 0xFF20};
  return std::find(CHARS.begin(), CHARS.end(), c) != CHARS.end();
}

[[noreturn]] void unparsable(const std::string& error) {
  throw CLIException("Unable to parse address: " + error);
}

Parts split(std::string_view address) {
  Parts parts;
  std::string_view rest = address;
  if (std::size_t colon = address.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view scheme = address.substr(0, colon);
    std::string_view after = address.substr(colon + 1);
    if (std::all_of(scheme.begin(), scheme.end(), is_scheme_char) && !all_digits(after)) {
      parts.scheme = lower(scheme);
      rest = after;
    }
  }
  if (rest.substr(0, 2) != "//") return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  parts.has_authority = true;

  bool open = authority.find('[') != std::string_view::npos;
  bool close = authority.find(']') != std::string_view::npos;
  // One kind of bracket without the other is refused here; their order is not checked.
  if (open != close) unparsable("Invalid IPv6 URL");
  for (std::size_t pos = 0; pos < authority.size();) {
    if (normalises_to_delimiter(text::next(authority, pos))) {
      unparsable("netloc '" + std::string(authority) +
                 "' contains invalid characters under NFKC normalization");
    }
  }

  std::string_view hostinfo = authority;
  // The last @ ends the user information, so "a@b@host" has the host "host".
  if (std::size_t at = hostinfo.rfind('@'); at != std::string_view::npos) {
    hostinfo.remove_prefix(at + 1);
  }
  std::string_view host, port;
  // Within brackets colons belong to the host: "[::1]:5050" gives the host "::1" and the port
  // "5050". Without brackets the first colon ends the host, so "a:1:2" gives the port "1:2", which
  // later fails as no integer.
  if (std::size_t bracket = hostinfo.find('['); bracket != std::string_view::npos) {
    std::string_view inside = hostinfo.substr(bracket + 1);
    std::size_t end = inside.find(']');
    host = inside.substr(0, end);
    if (end != std::string_view::npos) {
      std::string_view after = inside.substr(end + 1);
      if (std::size_t colon = after.find(':'); colon != std::string_view::npos) {
        port = after.substr(colon + 1);
      }
    }
    parts.bracketed = true;
  } else {
    std::size_t colon = hostinfo.find(':');
    host = hostinfo.substr(0, colon);
    if (colon != std::string_view::npos) port = hostinfo.substr(colon + 1);
  }
  parts.host = lower(host);
  // An address that ends in a bare colon, such as "host:", counts as having no port.
  if (!port.empty()) parts.port = std::string(port);
  return parts;
}

bool is_ipv4(std::string_view host) {
  int count = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t dot = host.find('.', pos);
    std::string_view part = host.substr(pos, dot == std::string_view::npos ? dot : dot - pos);
    // The limit of three digits also keeps the conversion below from overflowing.
    if (part.empty() || part.size() > 3 || !all_digits(part)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return count == 4;
}

bool is_ipv6(const std::string& host) {
  std::string address = host;
  // inet_pton takes no zone, so "fe80::1%eth0" is checked as "fe80::1"; an empty zone after the
  // percent sign makes it no IPv6 address.
  if (std::size_t percent = host.find('%'); percent != std::string::npos) {
    if (percent + 1 == host.size()) return false;
    address = host.substr(0, percent);
  }
  in6_addr out;
  return inet_pton(AF_INET6, address.c_str(), &out) == 1;
}

// A port text read as a decimal integer: ASCII digits with an optional sign. Returns the
// value's decimal text, or nothing when it is no such integer.
std::optional<std::string> decimal(std::string_view port) {
  bool negative = false;
  if (!port.empty() && (port[0] == '+' || port[0] == '-')) {
    negative = port[0] == '-';
    port.remove_prefix(1);
  }
  if (!all_digits(port)) return std::nullopt;
  // Drops leading zeros but keeps the last digit: "0080" gives "80". For "000" no other digit is
  // found, and the minimum picks index 2, which leaves "0".
  std::size_t first = std::min(port.find_first_not_of('0'), port.size() - 1);
  std::string digits(port.substr(first));
  // Minus zero becomes plain "0", so a leading minus sign in the result means a value below zero.
  return (negative && digits != "0" ? "-" : "") + digits;
}

// Refuses an address that holds a control character (C0, DEL or C1): the text would be cut
// at a NUL or read differently by the HTTP client, which would then ask another endpoint.
void refuse_control_characters(std::string_view address) {
  for (std::size_t pos = 0; pos < address.size();) {
    // text::next moves pos past the character, so its starting byte is kept for the message.
    std::size_t at = pos;
    char32_t c = text::next(address, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // The largest code that gets here is U+009F, six characters and the terminating NUL, which
      // fits.
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      unparsable("the address holds the control character " + std::string(code) + " at byte " +
                 std::to_string(at));
    }
  }
}

}  // namespace

std::string sanitize_address(std::string_view address) {
  refuse_control_characters(address);
  Parts parts = split(address);
  std::string result;
  if (parts.scheme) {
    result = std::string(address);
  } else {
    result = (parts.has_authority ? "http:" : "http://") + std::string(address);
  }
  parts = split(result);
  // The scheme is present by now: either the first split found one, or the prefix just added
  // supplies it, as the slashes after its colon are not digits.
  if (*parts.scheme != "http" && *parts.scheme != "https") {
    throw CLIException("Invalid scheme '" + *parts.scheme + "' in address");
  }
  if (parts.host.empty()) throw CLIException("Missing hostname in address");
  // Brackets alone are not refused here, only brackets around a valid IPv6 address.
  if (parts.bracketed && is_ipv6(parts.host)) {
    throw CLIException("IPv6 addresses are unsupported");
  }
  // A host name may leave out the port, a literal IPv4 address may not.
  if (is_ipv4(parts.host) && !parts.port) {
    throw CLIException("Addresses formatted as IP must contain a port");
  }
  if (parts.port) {
    std::optional<std::string> value = decimal(*parts.port);
    if (!value) {
      throw CLIException("Port could not be cast to integer value as '" + *parts.port + "'");
    }
    bool in_range =
        (*value)[0] != '-' && (value->size() < 5 || (value->size() == 5 && *value <= "65535"));
    if (!in_range) throw CLIException("Port '" + *value + "' is out of range");
  }
  return result;
}

// For a value that is not a text at all; it fails with the same opening words as an address that
// cannot be split.
void refuse_address_not_text(std::string_view type_name) {
  unparsable("expected a text, got " + std::string(type_name));
}

}  // namespace cli
