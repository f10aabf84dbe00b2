#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "json/member_reader.h"

namespace cli::plugins {

// A master object as indented JSON text, leaving out the members named in `omitted`.
std::string inspected_text(simdjson::dom::element object,
                           const std::vector<std::string_view>& omitted = {});

// The inspected texts of the master objects whose "id" is `wanted`, kept as they arrive
// (objects without a text "id" are passed over; objects that are not objects fail).
class InspectedMatches : public json::ElementSink {
 public:
  explicit InspectedMatches(std::string wanted, std::vector<std::string_view> omitted = {})
      : wanted_(std::move(wanted)), omitted_(std::move(omitted)) {}

  void reset() override { texts_.clear(); }
  void element(simdjson::dom::element object) override;

  // Writes each kept text and a line feed to standard output, then rethrows what failed the
  // object after the last match, as writing each match at once would have shown.
  void print(const json::Member& read);

 private:
  std::string wanted_;
  std::vector<std::string_view> omitted_;
  std::vector<std::string> texts_;
};

}  // namespace cli::plugins
