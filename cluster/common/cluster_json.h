#pragma once

// How the cluster programs write and read JSON with the project's JSON library: the layout of
// the texts they write, already written values put into a text, and request bodies, whose
// members they read with json::find_text and its kin (json/access.h), which give nothing for a
// member that is missing or of another type, so that a malformed request gets a 4xx answer
// naming what it needs.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"

namespace zorva_cluster {

// Compact, with text outside ASCII kept as the UTF-8 it came in.
inline constexpr json::Style JSON_STYLE{0, false};

// Writes `text`, one JSON value written before, at the place of the next value of `writer`,
// which writes into `out`.
void write_raw(json::Writer& writer, std::string& out, std::string_view text);

// The body `text` decoded; nothing (and the reason in `error`) when it is not a JSON object.
std::optional<json::Value> parse_object(std::string_view text, std::string* error);

}  // namespace zorva_cluster
