#include "json/member_elements.h"

#include "json/access.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace json {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds where the values of a JSON text begin and end, without decoding them: strings,
// brackets and the characters between values are all it looks at. It takes well-formed text
// apart correctly; for other text it may stop anywhere or split it oddly, which the decoding of
// each piece, and of what lies between the pieces, then refuses.
class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text) {}

  std::size_t position() const { return at_; }
  void skip_space() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  }
  // Moves past `c` when it comes next.
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }

  // At an opening quote: moves past the closing one.
  bool string() {
    ++at_;
    for (;;) {
      at_ = quote_or_backslash(at_);
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '"') {
        ++at_;
        return true;
      }
      at_ += 2;  // the escaped character
    }
  }

  // Moves past one value.
  bool value() {
    if (at_ >= text_.size()) return false;
    char c = text_[at_];
    if (c == '"') return string();
    if (c == '{' || c == '[') {
      std::size_t depth = 0;
      while (at_ < text_.size()) {
        c = text_[at_];
        if (c == '"') {
          if (!string()) return false;
          continue;
        }
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          ++at_;
          return true;
        }
        ++at_;
      }
      return false;
    }
    // A number or a literal: up to the next character that may follow a value.
    std::size_t begin = at_;
    while (at_ < text_.size() && !ends_token(text_[at_])) ++at_;
    return at_ > begin;
  }

 private:
  static bool ends_token(char c) {
    switch (c) {
      case ',':
      case '}':
      case ']':
      case '{':
      case '[':
      case '"':
      case ':':
        return true;
      default:
        return is_space(c);
    }
  }

  // The first '"' or '\\' at or after `from` (the end when there is none), eight bytes at a time.
  std::size_t quote_or_backslash(std::size_t from) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    for (; from + 8 <= text_.size(); from += 8) {
      std::uint64_t word;
      std::memcpy(&word, text_.data() + from, 8);
      std::uint64_t quotes = word ^ (kOnes * '"'), backslashes = word ^ (kOnes * '\\');
      std::uint64_t found =
          ((quotes - kOnes) & ~quotes & kHigh) | ((backslashes - kOnes) & ~backslashes & kHigh);
      // The lowest flagged byte is always a real match.
      if (found) return from + static_cast<std::size_t>(std::countr_zero(found) / 8);
    }
    while (from < text_.size() && text_[from] != '"' && text_[from] != '\\') ++from;
    return from;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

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
  const std::string_view text(text_);
  Splitter split(text);

  // Each member value but `key`'s, and each of `key`'s elements, is checked by decoding its
  // own text. What lies around them (braces, keys, colons, commas) is checked by decoding the
  // text with every one of those values replaced by 0: together that is the whole text.
  std::vector<std::string_view> checked;
  auto piece = [&](std::size_t begin) { return text.substr(begin, split.position() - begin); };
  split.skip_space();
  if (!split.take('{')) return false;
  split.skip_space();
  bool more = !split.take('}');
  while (more) {
    split.skip_space();
    if (!split.next_is('"')) return false;
    std::size_t key_begin = split.position();
    if (!split.string()) return false;
    std::string_view name = text.substr(key_begin + 1, split.position() - key_begin - 2);
    if (name.find('\\') != std::string_view::npos) return false;  // the whole document says
    split.skip_space();
    if (!split.take(':')) return false;
    split.skip_space();
    if (name != key) {
      std::size_t begin = split.position();
      if (!split.value()) return false;
      std::string_view raw = piece(begin);
      simdjson::dom::element ignored;
      if (parser_.parse(raw.data(), raw.size(), false).get(ignored)) return false;
      checked.push_back(raw);
    } else {
      if (!split.take('[')) return false;  // not an array: the whole document says
      found_ = true;
      elements_.clear();
      split.skip_space();
      bool elements = !split.take(']');
      while (elements) {
        std::size_t begin = split.position();
        if (!split.value()) return false;
        elements_.push_back(piece(begin));
        checked.push_back(elements_.back());
        split.skip_space();
        if (split.take(']')) break;
        if (!split.take(',')) return false;
        split.skip_space();
      }
      // The elements are checked a batch at a time, as the arrays that at() decodes.
      batch_starts_.clear();
      for (std::size_t begin = 0; begin < elements_.size(); begin = batch_end(begin)) {
        batch_starts_.push_back(begin);
      }
      if (!check_batches()) return false;
    }
    split.skip_space();
    if (split.take('}')) break;
    if (!split.take(',')) return false;
  }
  split.skip_space();
  if (split.position() != text.size()) return false;
  batch_ = kNoBatch;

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
  if (index >= elements_.size()) throw std::out_of_range("element index out of range");
  // The batch that holds the element: the last one that starts at or before it.
  std::size_t batch =
      static_cast<std::size_t>(std::upper_bound(batch_starts_.begin(), batch_starts_.end(), index) -
                               batch_starts_.begin() - 1);
  if (batch != batch_) {
    std::size_t begin = batch_starts_[batch];
    std::size_t end =
        batch + 1 < batch_starts_.size() ? batch_starts_[batch + 1] : elements_.size();
    batch_ = kNoBatch;
    if (!decode_batch(begin, end)) throw ParseError("the text changed after it was checked");
    batch_ = batch;
  }
  return batch_elements_[index - batch_starts_[batch_]];
}

bool MemberElements::check_batches() const {
  // Each batch is checked as an array of its own, with one parser and one copy buffer re-used,
  // so the text itself is only read.
  simdjson::dom::parser parser;
  std::string copy;
  for (std::size_t batch = 0; batch < batch_starts_.size(); ++batch) {
    std::size_t begin = batch_starts_[batch];
    std::size_t end =
        batch + 1 < batch_starts_.size() ? batch_starts_[batch + 1] : elements_.size();
    const char* first = elements_[begin].data();
    const char* last = elements_[end - 1].data() + elements_[end - 1].size();
    copy.assign(1, '[');
    copy.append(first, last);
    copy += ']';
    reserve_padding(copy);
    simdjson::dom::array array;
    if (parser.parse(copy).get(array) || array.size() != end - begin) return false;
  }
  return true;
}

std::size_t MemberElements::batch_end(std::size_t begin) const {
  const char* first = elements_[begin].data();
  std::size_t end = begin + 1;
  while (end < elements_.size() &&
         static_cast<std::size_t>(elements_[end].data() + elements_[end].size() - first) <=
             kBatchBytes) {
    ++end;
  }
  return end;
}

bool MemberElements::decode_batch(std::size_t begin, std::size_t end) {
  // Elements `begin` to `end` and what separates them, read as one array: the characters just
  // before the first and just after the last (a bracket, a comma or white space, never part of
  // an element) stand in for the brackets while it is decoded.
  char* open = const_cast<char*>(elements_[begin].data()) - 1;
  char* close = const_cast<char*>(elements_[end - 1].data() + elements_[end - 1].size());
  char saved_open = *open, saved_close = *close;
  *open = '[';
  *close = ']';
  simdjson::dom::array array;
  bool ok = !parser_.parse(open, static_cast<std::size_t>(close - open + 1), false).get(array);
  *open = saved_open;
  *close = saved_close;
  if (!ok) return false;
  batch_elements_.clear();
  for (simdjson::dom::element element : array) batch_elements_.push_back(element);
  return batch_elements_.size() == end - begin;
}

}  // namespace json
