#include "json/member_elements.h"

#include "json/access.h"

namespace json {

namespace od = simdjson::ondemand;

namespace {

// The text of one value as it stands in the document.
bool raw_text(od::value value, std::string_view& raw) {
  od::json_type type;
  if (value.type().get(type)) return false;
  if (type == od::json_type::object) {
    od::object object;
    return !value.get_object().get(object) && !object.raw_json().get(raw);
  }
  if (type == od::json_type::array) {
    od::array array;
    return !value.get_array().get(array) && !array.raw_json().get(raw);
  }
  raw = value.raw_json_token();
  return true;
}

}  // namespace

MemberElements MemberElements::read(std::string& text, std::string_view key) {
  MemberElements result;
  reserve_padding(text);
  result.text_.swap(text);
  if (result.scan(key)) return result;

  // Anything out of the ordinary is answered by the whole document, whose reader also has the
  // last word on what is JSON.
  result.elements_.clear();
  result.found_ = false;
  try {
    result.whole_ = parse(std::move(result.text_));
  } catch (const ParseError&) {
    text.swap(result.text_);
    throw;
  }
  result.member_ = find(**result.whole_, key);
  result.found_ = result.member_.has_value();
  return result;
}

bool MemberElements::scan(std::string_view key) {
  od::parser parser;
  simdjson::padded_string_view view(text_.data(), text_.size(), text_.capacity());
  od::document document;
  if (parser.iterate(view).get(document)) return false;
  od::object root;
  if (document.get_object().get(root)) return false;

  // Each member value but `key`'s, and each of `key`'s elements, is checked by decoding its
  // own text. What lies around them (braces, keys, colons, commas) is checked by decoding the
  // text with every one of those values replaced by 0: together that is the whole text.
  std::vector<std::string_view> checked;
  auto check = [&](std::string_view raw) {
    simdjson::dom::element ignored;
    if (parser_.parse(raw.data(), raw.size(), false).get(ignored)) return false;
    checked.push_back(raw);
    return true;
  };
  for (auto field : root) {
    od::field member;
    if (std::move(field).get(member)) return false;
    std::string_view name;
    if (member.unescaped_key().get(name)) return false;
    od::value value = member.value();
    if (name != key) {
      std::string_view raw;
      if (!raw_text(value, raw) || !check(raw)) return false;
      continue;
    }
    od::array array;
    if (value.get_array().get(array)) return false;  // not an array: the whole document says
    found_ = true;
    elements_.clear();
    for (auto element : array) {
      od::value item;
      std::string_view raw;
      if (std::move(element).get(item) || !raw_text(item, raw) || !check(raw)) return false;
      elements_.push_back(raw);
    }
  }

  std::string skeleton;
  std::size_t at = 0;
  for (std::string_view raw : checked) {
    std::size_t begin = static_cast<std::size_t>(raw.data() - text_.data());
    if (begin < at || begin + raw.size() > text_.size()) return false;
    skeleton.append(text_, at, begin - at);
    skeleton += '0';
    at = begin + raw.size();
  }
  skeleton.append(text_, at);
  reserve_padding(skeleton);
  simdjson::dom::element ignored;
  return !parser_.parse(skeleton).get(ignored);
}

bool MemberElements::is_array() const {
  if (!whole_) return found_;
  return member_ && member_->is_array();
}

bool MemberElements::truthy() const {
  if (!whole_) return found_ && !elements_.empty();
  return member_ && json::truthy(*member_);
}

std::string_view MemberElements::type_name() const {
  if (!whole_) return "array";
  return member_ ? json::type_name(*member_) : "value";
}

std::size_t MemberElements::size() const {
  if (!whole_) return elements_.size();
  simdjson::dom::array array;
  return member_ && !member_->get(array) ? array.size() : 0;
}

simdjson::dom::element MemberElements::at(std::size_t index) {
  if (whole_) {
    simdjson::dom::array array = *member_;
    return array.at(index);
  }
  std::string_view raw = elements_.at(index);
  return parser_.parse(raw.data(), raw.size(), false);
}

}  // namespace json
