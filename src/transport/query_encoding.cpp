/*
 * Builds query strings by escaping each name and value with libcurl, then joining them with
 * separators that stay unescaped.
 */
#include "transport/query_encoding.h"

#include <curl/curl.h>

#include <memory>

#include "transport/transfer.h"

namespace transport {

std::string percent_encode(std::string_view text, Blank blank) {
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  if (!escaped) throw TransportError("Unable to encode the query");
  std::string out;
  for (const char* p = escaped.get(); *p != '\0'; ++p) {
    // A percent sign in the text has become "%25" by now, so "%20" here always stands for a blank.
    // The tests run left to right and stop at the terminator.
    if (blank == Blank::plus && p[0] == '%' && p[1] == '2' && p[2] == '0') {
      out += '+';
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string encode_query(const std::vector<std::pair<std::string, std::string>>& pairs,
                         Blank blank) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += percent_encode(name, blank);
    out += '=';
    out += percent_encode(value, blank);
  }
  return out;
}

}  // namespace transport
