#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cli {

// Query parameters of an endpoint read, in the order they are sent.
using Query = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded form: name=value pairs joined by "&", letters, digits
// and "_.-~" kept, a blank as "+", every other byte as %XX.
std::string form_encode(const Query& query);

// The query as messages show it: {'order': 'asc', 'limit': '-1'}.
std::string render_query(const Query& query);

}  // namespace cli
