#include "cli/http.h"

#include <simdjson.h>

#include "cli/config.h"
#include "cli/exceptions.h"
#include "cli/util/address.h"
#include "cli/util/http_get.h"
#include "cli/util/text.h"
#include "cli/util/utf8.h"

namespace cli {

namespace {

// HTTP Basic sends the credentials as ISO-8859-1 bytes.
std::string latin1(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = text::next(text, pos);
    if (c > 0xFF) {
      throw std::runtime_error("The credentials hold a character outside ISO-8859-1");
    }
    out += static_cast<char>(c);
  }
  return out;
}

// The master's credentials for HTTP Basic, when the file holds both. Each must be a text: a
// number, list, table, boolean or date has no characters to send, so it fails the read before
// any request.
std::optional<HttpCredentials> master_credentials(const Config& config) {
  if (!config.principal() || !config.secret()) return std::nullopt;
  std::optional<StoredValue> principal = config.principal();
  std::optional<StoredValue> secret = config.secret();
  if (!principal || !secret) return std::nullopt;
  auto text = [](const StoredValue& value, const char* name) {
    if (!value.is_text) {
      throw std::runtime_error(std::string("The 'master->") + name +
                               "' field must be a text to form the authorization header");
    }
    return latin1(value.text);
  };
  return HttpCredentials{text(*principal, "principal"), text(*secret, "secret")};
}

}  // namespace

std::string read_endpoint(std::string_view addr, std::string_view endpoint, const Config& config,
                          const std::optional<Query>& query) {
  std::string url;
  try {
    url = sanitize_address(addr);
  } catch (const std::exception& e) {
    throw CLIException("Unable to sanitize address '" + std::string(addr) + "': " + e.what());
  }
  url += '/';
  url += endpoint;
  try {
    if (query) url += '?' + form_encode(*query);
    HttpGetOptions options;
    options.credentials = master_credentials(config);
    options.timeout_seconds = static_cast<long>(config.agent_timeout());
    options.ca_file = program_ca_bundle();
    HttpAnswer answer = http_get(url, options);
    if (!simdjson::validate_utf8(answer.body.data(), answer.body.size())) {
      throw std::runtime_error(utf8::first_error(answer.body).value_or("invalid UTF-8"));
    }
    return std::move(answer.body);
  } catch (const std::exception& e) {
    throw CLIException("Unable to open url '" + url + "': " + e.what());
  }
}

namespace {

[[noreturn]] void not_json(const std::string& body, const json::ParseError& e) {
  throw CLIException("Could not load JSON from '" + body + "': " + e.what());
}

}  // namespace

json::Value get_json(std::string_view addr, std::string_view endpoint, const Config& config,
                     const std::optional<Query>& query) {
  std::string body = read_endpoint(addr, endpoint, config, query);
  json::reserve_padding(body);
  try {
    return json::parse(std::move(body));
  } catch (const json::ParseError& e) {
    not_json(body, e);
  }
}

json::MemberElements get_json_elements(std::string_view addr, std::string_view endpoint,
                                       const Config& config, const std::optional<Query>& query,
                                       std::string_view key) {
  std::string body = read_endpoint(addr, endpoint, config, query);
  try {
    return json::MemberElements::read(body, key);
  } catch (const json::ParseError& e) {
    not_json(body, e);
  }
}

}  // namespace cli
