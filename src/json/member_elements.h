#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "json/value.h"

namespace json {

// The elements of one array member of a JSON object text, for texts too large to hold as a
// whole document: the text is checked whole, but each element is decoded only when asked for,
// with one parser re-used, so memory stays near the text's own size. When the text is not an
// object with that array member, the whole document is decoded instead and answers the same
// questions.
class MemberElements {
 public:
  // Reads `text` and finds the member `key` of its top-level object (the last one, when the
  // key is repeated). Takes the text on success; throws ParseError and leaves `text` as it was
  // when it is not one JSON value.
  static MemberElements read(std::string& text, std::string_view key);

  // Whether the top-level value is an object that has the member.
  bool found() const { return found_; }
  // Whether the member is an array; then size() and at() give its elements.
  bool is_array() const;
  // Truth of the member as a condition (an array: whether it has elements).
  bool truthy() const;
  // The member's JSON type name ("array", "object", ...).
  std::string_view type_name() const;

  std::size_t size() const;
  // Element `index`, decoded; valid until the next call of at().
  simdjson::dom::element at(std::size_t index);

 private:
  // Elements are decoded in batches of about this much text: one decoding per batch, and the
  // decoded form of one batch held at a time.
  static constexpr std::size_t kBatchBytes = 64 * 1024;
  static constexpr std::size_t kNoBatch = static_cast<std::size_t>(-1);

  MemberElements() = default;
  bool scan(std::string_view key);
  // The element after the last one of the batch that starts with element `begin`.
  std::size_t batch_end(std::size_t begin) const;
  // Whether every batch of elements_ is JSON.
  bool check_batches() const;
  // Decodes elements [begin, end) into batch_elements_; false when they are not JSON.
  bool decode_batch(std::size_t begin, std::size_t end);

  std::string text_;
  std::vector<std::string_view> elements_;
  std::vector<std::size_t> batch_starts_;
  std::size_t batch_ = kNoBatch;
  std::vector<simdjson::dom::element> batch_elements_;
  simdjson::dom::parser parser_;
  bool found_ = false;
  // The whole document and the member, when the text was decoded whole.
  std::optional<Value> whole_;
  std::optional<simdjson::dom::element> member_;
};

}  // namespace json
