#pragma once

#include <initializer_list>
#include <string_view>

#include <simdjson.h>

namespace cli::plugins {

// Writes a master object as indented JSON text and one line feed to standard output in one
// write, leaving out the members named in `omitted`.
void print_inspected(simdjson::dom::element object,
                     std::initializer_list<std::string_view> omitted = {});

}  // namespace cli::plugins
