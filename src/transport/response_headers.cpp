/*
 * Splits header lines into fields, compares header names and turns a Retry-After value into a
 * bounded wait. Parsed fields are views into the caller's line, so they must not outlive its
 * characters.
 */
#include "transport/response_headers.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace transport {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()))) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<HeaderField> parse_header_line(std::string_view line) {
  if (line.starts_with("HTTP/")) return std::nullopt;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Only the first colon splits: "Odd: a: b" gives "Odd" and "a: b".
  return HeaderField{trim(line.substr(0, colon)), trim(line.substr(colon + 1))};
}

bool header_name_is(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() &&
         std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
           // std::tolower is undefined for negative values other than EOF, hence the casts.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, std::time_t now,
                                                     std::chrono::seconds longest) {
  value = trim(value);
  if (value.empty()) return std::nullopt;
  long long seconds = 0;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Whole seconds, of any length: past the bound nothing more needs reading.
    for (char c : value) {
      seconds = seconds * 10 + (c - '0');
      // Checked after each digit, so a long run of digits cannot overflow: with a bound of 60,
      // "61" is refused at its second digit, while "0060" passes as 60.
      if (seconds > longest.count()) return std::nullopt;
    }
  } else {
    // curl_getdate needs a null-terminated string, which a view need not be, so the value is
    // copied.
    const std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when < 0) return std::nullopt;
    // Compared before subtracting: a date near the end of time_t's range must not wrap.
    if (when <= now) return std::chrono::seconds(0);
    if (when - now > longest.count()) return std::nullopt;
    seconds = when - now;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace transport
