#include "json/member_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/access.h"

namespace json {

namespace {

// The decoder's own limit on nested objects and arrays.
constexpr std::size_t MAX_DEPTH = simdjson::DEFAULT_MAX_DEPTH;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a number or a literal ends: white space or a character of the JSON structure.
bool ends_bare(char c) {
  return is_space(c) || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == '"' ||
         c == ':';
}

// The first '"' or '\\' at or after `from`, or the text's end; eight bytes at a time.
std::size_t find_quote_or_backslash(std::string_view text, std::size_t from) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
  for (; from + 8 <= text.size(); from += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + from, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::uint64_t quotes = word ^ (ONES * '"'), backslashes = word ^ (ONES * '\\');
    std::uint64_t found =
        ((quotes - ONES) & ~quotes & HIGH) | ((backslashes - ONES) & ~backslashes & HIGH);
    // The lowest flagged byte is always a real match.
    if (found) return from + static_cast<std::size_t>(std::countr_zero(found) / 8);
  }
  while (from < text.size() && text[from] != '"' && text[from] != '\\') ++from;
  return from;
}

// The first byte at or after `from` that may change the nesting outside strings ('"', '[',
// ']', '{' or '}'), or the text's end; eight bytes at a time.
std::size_t find_structure(std::string_view text, std::size_t from) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
  auto zero_bytes = [](std::uint64_t x) { return (x - ONES) & ~x & HIGH; };
  for (; from + 8 <= text.size(); from += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + from, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    // Clearing bit 5 folds '{' onto '[', '}' onto ']' and '|' onto '\\'.
    std::uint64_t folded = word & (ONES * 0xDF);
    std::uint64_t found = zero_bytes(word ^ (ONES * '"')) | zero_bytes(folded ^ (ONES * '[')) |
                          zero_bytes(folded ^ (ONES * ']'));
    // The lowest flagged byte is always a real match.
    if (found) return from + static_cast<std::size_t>(std::countr_zero(found) / 8);
  }
  while (from < text.size()) {
    char c = static_cast<char>(text[from] & 0xDF);
    if (text[from] == '"' || c == '[' || c == ']') break;
    ++from;
  }
  return from;
}

#if defined(__SSE2__)
constexpr bool BLOCKS = true;

// Bit k of each mask stands for byte k of a 64-byte block.
struct BlockMasks {
  std::uint64_t quotes, backslashes, opens, closes;
};

BlockMasks block_masks(const char* at) {
  BlockMasks m{0, 0, 0, 0};
  for (int part = 0; part < 4; ++part) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
    // Clearing bit 5 folds '{' onto '[' and '}' onto ']'.
    __m128i folded = _mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xDF)));
    auto mask = [](__m128i eq) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq)));
    };
    const int shift = 16 * part;
    m.quotes |= mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))) << shift;
    m.backslashes |= mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))) << shift;
    m.opens |= mask(_mm_cmpeq_epi8(folded, _mm_set1_epi8('['))) << shift;
    m.closes |= mask(_mm_cmpeq_epi8(folded, _mm_set1_epi8(']'))) << shift;
  }
  return m;
}
#else
constexpr bool BLOCKS = false;
#endif

// Each bit the exclusive-or of itself and every lower bit.
std::uint64_t prefix_xor(std::uint64_t x) {
  for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
  return x;
}

}  // namespace

bool Member::truthy() const {
  if (!found_) return false;
  if (!value_) return size_ > 0;
  return json::truthy(**value_);
}

std::string_view Member::type_name() const {
  if (!found_) return "value";
  if (!value_) return "array";
  return json::type_name(**value_);
}

void Member::rethrow_sink_failure() const {
  if (sink_failure_) std::rethrow_exception(sink_failure_);
}

MemberReader::MemberReader(std::string key, ElementSink& sink, std::size_t max_value_bytes)
    : key_(std::move(key)), sink_(sink), max_value_bytes_(max_value_bytes) {
  reset();
}

void MemberReader::reset() {
  state_ = State::Value;
  containers_.clear();
  first_ = true;
  at_member_ = in_member_array_ = false;
  in_string_ = escaped_ = bare_ = false;
  depth_ = 0;
  value_.clear();
  batch_.assign(1, '[');
  batch_size_ = 0;
  member_ = Member();
  sink_failed_ = false;
  // Nothing has been seen yet: an empty text is refused as such.
  error_ = simdjson::EMPTY;
  sink_.reset();
}

void MemberReader::fail(simdjson::error_code code) {
  if (state_ == State::Failed) return;
  state_ = State::Failed;
  error_ = code;
  // What a failed text held is of no more use.
  std::string().swap(value_);
  std::string().swap(batch_);
  member_.value_.reset();
}

void MemberReader::write(std::string_view piece) {
  std::size_t at = 0;
  while (at < piece.size() && state_ != State::Failed) {
    if (state_ == State::Capture) {
      at = scan_capture(piece, at);
    } else {
      at = skip_space(piece, at);
      if (at < piece.size()) at = step(piece, at);
    }
  }
}

std::size_t MemberReader::skip_space(std::string_view piece, std::size_t at) const {
  while (at < piece.size() && is_space(piece[at])) ++at;
  return at;
}

std::size_t MemberReader::step(std::string_view piece, std::size_t at) {
  const char c = piece[at];
  const char top = containers_.empty() ? '\0' : containers_.back();
  switch (state_) {
    case State::Value:
      if (first_ && top == '[' && c == ']') {
        close();
        return at + 1;
      }
      if (in_member_array_ && containers_.size() == 2) {
        start_capture(Captured::Element, c);
      } else if (at_member_) {
        at_member_ = false;
        if (c == '[') {
          begin_member();
          in_member_array_ = true;
          open(c);
          return at + 1;
        }
        start_capture(Captured::MemberValue, c);
      } else if (c == '{' || c == '[') {
        open(c);
        return at + 1;
      } else {
        start_capture(Captured::Scalar, c);
      }
      if (state_ == State::Failed) return at;
      return scan_capture(piece, at);
    case State::Key:
      if (first_ && c == '}') {
        close();
        return at + 1;
      }
      if (c != '"') break;
      start_capture(Captured::Key, c);
      return scan_capture(piece, at);
    case State::Colon:
      if (c != ':') break;
      state_ = State::Value;
      first_ = false;
      return at + 1;
    case State::AfterValue:
      if (c == ',') {
        state_ = top == '{' ? State::Key : State::Value;
        first_ = false;
        return at + 1;
      }
      if ((c == ']' && top == '[') || (c == '}' && top == '{')) {
        close();
        return at + 1;
      }
      break;
    case State::End:
    case State::Capture:
    case State::Failed:
      break;
  }
  fail(simdjson::TAPE_ERROR);
  return at;
}

void MemberReader::begin_member() {
  // Again when the key is repeated: the last occurrence counts.
  member_ = Member();
  member_.found_ = true;
  sink_failed_ = false;
  sink_.reset();
}

void MemberReader::open(char bracket) {
  if (containers_.size() + 1 > MAX_DEPTH) return fail(simdjson::DEPTH_ERROR);
  containers_.push_back(bracket);
  state_ = bracket == '{' ? State::Key : State::Value;
  first_ = true;
  error_ = simdjson::TAPE_ERROR;  // an open bracket: a text that ends here is cut short
}

void MemberReader::close() {
  containers_.pop_back();
  if (in_member_array_ && containers_.size() == 1) {
    in_member_array_ = false;
    flush_batch();
    if (state_ == State::Failed) return;
  }
  first_ = false;
  state_ = containers_.empty() ? State::End : State::AfterValue;
  if (containers_.empty()) error_ = simdjson::SUCCESS;
}

void MemberReader::start_capture(Captured what, char first) {
  if (!(first == '"' || first == '{' || first == '[' || first == '-' ||
        (first >= '0' && first <= '9') || (first >= 'a' && first <= 'z'))) {
    return fail(simdjson::TAPE_ERROR);
  }
  state_ = State::Capture;
  captured_ = what;
  in_string_ = first == '"';
  bare_ = !in_string_ && first != '{' && first != '[';
  escaped_ = false;
  depth_ = in_string_ || bare_ ? 0 : 1;
  if (containers_.size() + depth_ > MAX_DEPTH) return fail(simdjson::DEPTH_ERROR);
  fresh_ = true;
  if (what == Captured::Element) {
    if (batch_size_ > 0) batch_ += ',';
    ++batch_size_;
    capture_begin_ = batch_.size();
  } else {
    value_.clear();
    capture_begin_ = 0;
  }
  error_ = simdjson::TAPE_ERROR;
}

std::size_t MemberReader::scan_capture(std::string_view piece, std::size_t at) {
  const std::size_t begin = at;
  std::size_t i = at;
  bool done = false;
  // Containers outside the captured value count towards the depth limit too.
  const std::size_t outer = containers_.size();
  if (fresh_) {
    // The first character, which start_capture has looked at.
    fresh_ = false;
    ++i;
  }
  while (i < piece.size() && !done) {
    if (BLOCKS && depth_ > 0 && i + 64 <= piece.size()) {
      done = scan_block(piece.data() + i, i);
      continue;
    }
    if (escaped_) {
      escaped_ = false;
      ++i;
      continue;
    }
    if (in_string_) {
      i = find_quote_or_backslash(piece, i);
      if (i == piece.size()) break;
      if (piece[i] == '\\') {
        escaped_ = true;
        ++i;
        continue;
      }
      in_string_ = false;
      ++i;
      done = depth_ == 0;
      continue;
    }
    const char c = piece[i];
    if (bare_) {
      if (ends_bare(c)) {
        done = true;
        continue;
      }
      ++i;
      continue;
    }
    if (c != '"' && c != '[' && c != ']' && c != '{' && c != '}') {
      i = find_structure(piece, i + 1);
      continue;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        break;
      case '{':
      case '[':
        if (outer + ++depth_ > MAX_DEPTH) {
          fail(simdjson::DEPTH_ERROR);
          return piece.size();
        }
        break;
      case '}':
      case ']':
        done = --depth_ == 0;
        break;
      default:
        break;
    }
    ++i;
  }
  if (state_ == State::Failed) return piece.size();
  std::string& buffer = capture_buffer();
  // The value's text so far is within the bound: its new bytes are checked before they are kept.
  if (i - begin > max_value_bytes_ - (buffer.size() - capture_begin_)) {
    fail(simdjson::CAPACITY);
    throw ValueTooLarge("The JSON text holds a value of more than " +
                        std::to_string(max_value_bytes_) + " bytes");
  }
  buffer.append(piece.data() + begin, i - begin);
  if (done) end_capture();
  return i;
}

bool MemberReader::scan_block(const char* block, std::size_t& i) {
#if defined(__SSE2__)
  constexpr std::uint64_t ODD_BITS = 0xAAAAAAAAAAAAAAAAULL;
  const BlockMasks m = block_masks(block);
  // The bytes escaped by a backslash: each run of backslashes escapes every other byte after
  // its start, the byte just after an odd run included (a run may go on from the last block).
  const std::uint64_t carried = escaped_ ? 1 : 0;
  const std::uint64_t potential = m.backslashes & ~carried;
  const std::uint64_t maybe_escaped = potential << 1;
  const std::uint64_t codes = ((maybe_escaped | ODD_BITS) - potential) ^ ODD_BITS;
  const std::uint64_t escaped = codes ^ (m.backslashes | carried);
  const std::uint64_t escape = codes & m.backslashes;
  // Bytes within strings (an opening quote counts as within, a closing one not).
  const std::uint64_t quotes = m.quotes & ~escaped;
  const std::uint64_t within = prefix_xor(quotes) ^ (in_string_ ? ~0ULL : 0);
  std::uint64_t brackets = (m.opens | m.closes) & ~within;
  const std::size_t outer = containers_.size();
  while (brackets) {
    const int at = std::countr_zero(brackets);
    brackets &= brackets - 1;
    if ((m.opens >> at) & 1) {
      if (outer + ++depth_ > MAX_DEPTH) {
        fail(simdjson::DEPTH_ERROR);
        i += 64;
        return true;
      }
    } else if (--depth_ == 0) {
      in_string_ = escaped_ = false;
      i += static_cast<std::size_t>(at) + 1;
      return true;
    }
  }
  in_string_ = (within >> 63) & 1;
  escaped_ = (escape >> 63) & 1;
  i += 64;
  return false;
#else
  (void)block;
  (void)i;
  return false;
#endif
}

void MemberReader::end_capture() {
  // Unfinished strings and containers are left to the decoder, which refuses them.
  state_ = State::AfterValue;
  first_ = false;
  error_ = containers_.empty() ? simdjson::SUCCESS : simdjson::TAPE_ERROR;
  if (captured_ == Captured::Element) {
    if (batch_.size() >= BATCH_BYTES) flush_batch();
    return;
  }
  // Decoded where it was captured: the padding spares the decoder a copy of it.
  reserve_padding(value_);
  if (captured_ == Captured::MemberValue) {
    // Decoded into a document of its own that the member keeps; the text is released then.
    simdjson::error_code code;
    std::optional<Value> value = try_parse(std::move(value_), code);
    if (!value) return fail(code);
    begin_member();
    member_.value_ = std::move(value);
    value_.clear();
    return;
  }
  simdjson::dom::element element;
  if (simdjson::error_code code = parser_.parse(value_).get(element)) return fail(code);
  if (captured_ == Captured::Key) {
    std::string_view name;
    if (element.get(name)) return fail(simdjson::TAPE_ERROR);
    at_member_ = containers_.size() == 1 && name == key_;
    state_ = State::Colon;
    error_ = simdjson::TAPE_ERROR;
  } else if (containers_.empty()) {
    state_ = State::End;
  }
  release_large_buffers();
}

void MemberReader::release_large_buffers() {
  if (value_.capacity() > KEPT_BUFFER_BYTES) std::string().swap(value_);
  if (parser_.capacity() > KEPT_BUFFER_BYTES) parser_ = simdjson::dom::parser();
}

void MemberReader::flush_batch() {
  if (batch_size_ == 0) return;
  batch_ += ']';
  reserve_padding(batch_);
  simdjson::dom::array array;
  if (simdjson::error_code code = parser_.parse(batch_).get(array)) return fail(code);
  if (array.size() != batch_size_) return fail(simdjson::TAPE_ERROR);
  // The decoded elements hold their own strings: the text of a large batch is given back
  // before the sink copies what it keeps of them, so that the text, its decoded form and the
  // sink's copy are never held at once.
  if (batch_.capacity() > KEPT_BUFFER_BYTES) std::string().swap(batch_);
  member_.size_ += batch_size_;
  for (simdjson::dom::element element : array) {
    if (sink_failed_) break;
    try {
      sink_.element(element);
    } catch (...) {
      member_.sink_failure_ = std::current_exception();
      sink_failed_ = true;
    }
  }
  batch_.assign(1, '[');
  batch_size_ = 0;
  release_large_buffers();
}

Member MemberReader::finish() {
  // A number or a literal may end with the text.
  if (state_ == State::Capture && bare_) end_capture();
  if (state_ != State::End && state_ != State::Failed) {
    fail(error_ == simdjson::SUCCESS ? simdjson::TAPE_ERROR : error_);
  }
  if (state_ == State::Failed) throw ParseError(simdjson::error_message(error_));
  Member found = std::move(member_);
  member_ = Member();
  return found;
}

}  // namespace json
