#include "zorva/recordio.h"

#include <gtest/gtest.h>

#include <random>

#include "zorva/bytes_literal.h"

namespace zorva {
namespace {

// Messages in these tests are the payloads themselves, tagged so that a test sees that
// `deserialize` ran on them.
std::string tag(std::string_view payload) { return "<" + std::string(payload) + ">"; }

Decoder<std::string> make_decoder() { return Decoder<std::string>(tag); }

using Messages = std::vector<std::string>;

// Only a ZorvaException becomes text; another exception type escapes and fails the test. The
// marker for "nothing thrown" matches no expected message, so a missing failure shows up as a
// mismatch.
std::string error_text(Decoder<std::string>& decoder, std::string_view data) {
  try {
    decoder.decode(data);
  } catch (const ZorvaException& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(Encoder, FramesThePayloadWithItsByteLength) {
  const Encoder<std::string> encoder([](const std::string& m) { return m; });
  EXPECT_EQ(encoder.encode("abc"), "\x33\x0a\x61\x62\x63");
  EXPECT_EQ(encoder.encode(""), "\x30\x0a");
  EXPECT_EQ(encoder.encode("hello world!"), "12\nhello world!");
  EXPECT_EQ(encoder.encode("\xc3\xa9"), "2\n\xc3\xa9");  // é: two bytes
}

TEST(Encoder, SerializeFailurePassesUnchanged) {
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void, which does not fit Serialize.
  const Encoder<int> encoder([](const int&) -> std::string { throw std::logic_error("nope"); });
  EXPECT_THROW(encoder.encode(1), std::logic_error);
}

TEST(Decoder, DecodesWholeRecord) {
  auto decoder = make_decoder();
  EXPECT_EQ(decoder.decode("3\nabc"), Messages{"<abc>"});
  EXPECT_EQ(decoder.state(), decoder.HEADER);
  EXPECT_EQ(decoder.buffer(), "");
  // Delivery resets the state and the buffer but not the length, so the last converted value stays
  // readable.
  EXPECT_EQ(decoder.length(), 3);
}

TEST(Decoder, WorkedExampleOfPieces) {
  auto decoder = make_decoder();
  // The length line asks for 5 bytes and 3 have come, so they are buffered and the decoder stays
  // in RECORD.
  EXPECT_EQ(decoder.decode("5\nhel"), Messages{});
  EXPECT_EQ(decoder.state(), decoder.RECORD);
  EXPECT_EQ(decoder.buffer(), "hel");
  // "lo" supplies the 2 missing bytes; "6" already belongs to the next length line and waits for
  // its line feed.
  EXPECT_EQ(decoder.decode("lo6"), Messages{"<hello>"});
  EXPECT_EQ(decoder.state(), decoder.HEADER);
  EXPECT_EQ(decoder.buffer(), "6");
  EXPECT_EQ(decoder.decode("\nworld!"), Messages{"<world!>"});

  auto whole = make_decoder();
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(whole.decode("5\nhello6\nworld!"), (Messages{"<hello>", "<world!>"}));

  auto split_length = make_decoder();
  // A cut between the digits must not convert "1" early: only the line feed ends the number, here
  // 12.
  EXPECT_EQ(split_length.decode("1"), Messages{});
  EXPECT_EQ(split_length.buffer(), "1");
  EXPECT_EQ(split_length.decode("2\nhello world!"), Messages{"<hello world!>"});
}

TEST(Decoder, EmptyPiecesAndZeroOrNegativeLengths) {
  auto decoder = make_decoder();
  EXPECT_EQ(decoder.decode(""), Messages{});
  EXPECT_EQ(decoder.state(), decoder.HEADER);
  // A zero length is delivered as soon as its line feed is read, without passing through RECORD.
  EXPECT_EQ(decoder.decode("0\n"), Messages{"<>"});
  EXPECT_EQ(decoder.state(), decoder.HEADER);
  // -2 yields an empty payload and consumes nothing: "1\nx" follows directly.
  EXPECT_EQ(decoder.decode("-2\n1\nx"), (Messages{"<>", "<x>"}));
  EXPECT_EQ(decoder.length(), 1);
  // Line feeds inside a payload are payload.
  EXPECT_EQ(decoder.decode("3\na\nb"), Messages{"<a\nb>"});
}

TEST(Decoder, LengthLineRules) {
  // Some literals are written in two parts because a hex escape takes in every hex digit after it,
  // so a following "3" would become part of the escape.
  const struct {
    std::string line;
    std::int64_t length;
  } accepted[] = {
      {" 3 ", 3},
      {"+3", 3},
      {"003", 3},
      {"3\r", 3},
      {"\t\v\f3", 3},
      {"1_2", 12},
      {"1_0_0", 100},
      {"\xc2\xa0"
       "3\xe3\x80\x80",
       3},                               // no-break space, ideographic space
      {"\xd9\xa3", 3},                   // ARABIC-INDIC DIGIT THREE
      {"\xef\xbc\x91\xef\xbc\x92", 12},  // FULLWIDTH 1 2
      {"\xf0\x9d\x9f\x97", 9},           // MATHEMATICAL BOLD DIGIT NINE
      {"-0", 0},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& c : accepted) {
    EXPECT_EQ(parse_record_length(c.line), c.length) << to_byte_literal(c.line);
  }
  // The first two out-of-range values lie one step beyond the INT64_MAX and INT64_MIN accepted
  // above.
  const std::string rejected[] = {
      "",
      " ",
      "12x",
      "x",
      "- 3",
      "+-3",
      "3 3",
      "_1",
      "1_",
      "1__2",
      "0x10",
      "1e3",
      "3.0",
      "\x1c"
      "3",
      "\x00"
      "3",
      "\xff",
      "\xc3",
      "\xed\xa0\x80",  // an encoded surrogate
      "\xc0\xb3",      // an overlong "3"
      "\xe2\x85\xa2",  // ROMAN NUMERAL THREE: a number, not a decimal digit
      "9223372036854775808",
      "-9223372036854775809",
      "99999999999999999999999",
  };
  for (const auto& line : rejected) {
    // Out-of-range values must also raise std::invalid_argument, not the std::out_of_range that
    // std::stoll would use.
    EXPECT_THROW(parse_record_length(line), std::invalid_argument) << to_byte_literal(line);
  }
}

TEST(Decoder, LengthFailureTextsAndFinalFailedState) {
  const struct {
    std::string stream;
    std::string literal;
  } cases[] = {
      {"3\nabc\n", "b''"},  // a line feed right after a payload is an empty length line
      {"12x\n", "b'12x'"},
      {"\xff\n", "b'\\xff'"},
      {"it's\n", "b\"it's\""},
  };
  for (const auto& c : cases) {
    auto decoder = make_decoder();
    const std::string text = error_text(decoder, c.stream);
    const std::string prefix = "Failed to decode length'" + c.literal + "': ";
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
    // The prefix alone would pass without a reason, so some text must follow it.
    EXPECT_GT(text.size(), prefix.size()) << "no description of the fault: " << text;
    EXPECT_EQ(decoder.state(), decoder.FAILED);
    EXPECT_EQ(to_byte_literal(decoder.buffer()), c.literal);
    // The failed state is checked before the data is looked at, so a valid record and even an
    // empty piece are refused.
    EXPECT_EQ(error_text(decoder, "3\nabc"), "Decoder is in a FAILED state");
    EXPECT_EQ(error_text(decoder, ""), "Decoder is in a FAILED state");
    EXPECT_EQ(decoder.state(), decoder.FAILED);
  }
  auto decoder = make_decoder();
  EXPECT_EQ(error_text(decoder, "12x\n"),
            "Failed to decode length'b'12x'': invalid literal for a base-10 integer: '12x'");
  auto not_utf8 = make_decoder();
  // The position counts bytes from 0: "1" is at 0 and the bad byte at 1.
  EXPECT_EQ(error_text(not_utf8, "1\xff\n"),
            "Failed to decode length'b'1\\xff'': 'utf-8' codec can't decode byte 0xff in "
            "position 1: invalid start byte");
}

// A length line is collected up to MAX_LENGTH_LINE_BYTES and may declare up to MAX_RECORD_BYTES;
// past either bound the decoder fails as soon as the bound is passed, however the bytes are split,
// and keeps no more than the refused line's first bytes.
TEST(Decoder, LengthLinesAndLengthsPastTheBoundsFail) {
  const std::string no_line_feed(1 << 20, 'x');  // a download in place of a record stream
  const std::string too_long = "b'" + std::string(MAX_LENGTH_LINE_BYTES + 1, 'x') + "'";
  const std::string too_long_digits = "b'" + std::string(MAX_LENGTH_LINE_BYTES + 1, '7') + "'";
  const struct {
    std::string stream;
    std::size_t piece;
    std::string text;
  } cases[] = {
      {no_line_feed, no_line_feed.size(),
       "Failed to decode length'" + too_long + "': the length line is longer than 256 bytes"},
      {no_line_feed, 100,
       "Failed to decode length'" + too_long + "': the length line is longer than 256 bytes"},
      {std::string(300, '7') + "\n", 1,
       "Failed to decode length'" + too_long_digits +
           "': the length line is longer than 256 bytes"},
      {"9223372036854775807\nabc", 1000,
       "Failed to decode length'b'9223372036854775807'': the record length 9223372036854775807 "
       "is above the limit of 67108864 bytes"},
      {"67108865\n", 1000,
       "Failed to decode length'b'67108865'': the record length 67108865 is above the limit of "
       "67108864 bytes"},
  };
  for (const auto& c : cases) {
    auto decoder = make_decoder();
    std::string text = "(no failure)";
    for (std::size_t i = 0; i < c.stream.size(); i += c.piece) {
      text = error_text(decoder, std::string_view(c.stream).substr(i, c.piece));
      if (text != "(no failure)") break;
    }
    EXPECT_EQ(text, c.text) << c.stream.substr(0, 30);
    EXPECT_EQ(decoder.state(), decoder.FAILED);
    EXPECT_LE(decoder.buffer().size(), MAX_LENGTH_LINE_BYTES + 1);
    EXPECT_EQ(error_text(decoder, "1\nx"), "Decoder is in a FAILED state");
  }

  // At the bounds: a line of 256 bytes, and a length of 64 MiB.
  for (std::size_t piece : {1, 1000}) {
    auto decoder = make_decoder();
    const std::string stream = std::string(MAX_LENGTH_LINE_BYTES - 1, ' ') + "3\nabc";
    Messages got;
    for (std::size_t i = 0; i < stream.size(); i += piece) {
      for (auto& m : decoder.decode(std::string_view(stream).substr(i, piece))) got.push_back(m);
    }
    EXPECT_EQ(got, Messages{"<abc>"}) << piece;
  }
  auto largest = make_decoder();
  EXPECT_EQ(largest.decode("67108864\nab"), Messages{});
  EXPECT_EQ(largest.state(), largest.RECORD);
  EXPECT_EQ(largest.length(), MAX_RECORD_BYTES);
}

TEST(Decoder, StreamEndingInsideARecordIsAFailure) {
  const struct {
    std::string stream;
    std::string text;
  } cases[] = {
      {"", "(no failure)"},
      {"3\nabc", "(no failure)"},
      {"0\n-1\n", "(no failure)"},
      {"3\nabc2\nx", "The stream ended inside a record: 1 of its 2 payload bytes arrived"},
      {"3\n", "The stream ended inside a record: 0 of its 3 payload bytes arrived"},
      {"3\nabc12", "The stream ended inside a length line: b'12'"},
      {"3\nabc\r", "The stream ended inside a length line: b'\\r'"},
  };
  for (const auto& c : cases) {
    auto decoder = make_decoder();
    decoder.decode(c.stream);
    std::string text = "(no failure)";
    try {
      decoder.finish();
    } catch (const ZorvaException& e) {
      text = e.what();
    }
    EXPECT_EQ(text, c.text) << c.stream;
  }
}

// A payload that came in several pieces is handed over in a buffer made its full size (plus the
// spare capacity) at once, which the receiver may take; a large buffer is not kept afterwards.
TEST(RecordFramer, HandsOverACollectedPayloadAndKeepsNoLargeBuffer) {
  const std::string payload(200000, 'p');
  const std::string stream = "200000\n" + payload + "3\nabc";
  for (const bool take : {true, false}) {
    RecordFramer framer(64);
    std::vector<std::string> got;
    auto on_record = [&](RecordPayload& p) {
      if (p.bytes.size() == payload.size()) {
        EXPECT_NE(p.collected, nullptr);
        if (p.collected == nullptr) return;
        EXPECT_EQ(p.collected->data(), p.bytes.data());
        EXPECT_GE(p.collected->capacity(), payload.size() + 64);
        got.push_back(take ? std::move(*p.collected) : std::string(p.bytes));
      } else {
        EXPECT_EQ(p.collected, nullptr);  // whole inside its piece: a view of it
        got.emplace_back(p.bytes);
      }
    };
    for (std::size_t i = 0; i < stream.size(); i += 70000) {
      framer.feed(std::string_view(stream).substr(i, 70000), on_record);
    }
    EXPECT_EQ(got, (std::vector<std::string>{payload, "abc"})) << take;
    EXPECT_LE(framer.buffer().capacity(), 64u * 1024) << take;
  }
}

// A handler that fails on a large collected payload leaves nothing of it behind: the framer gives
// its buffer back and reads the next record as if the failed one had succeeded.
TEST(RecordFramer, AHandlerFailureOnACollectedPayloadKeepsNoBuffer) {
  const std::string payload(8 << 20, 'p');
  const std::string stream = std::to_string(payload.size()) + "\n" + payload + "3\nabc";
  RecordFramer framer;
  std::vector<std::string> got;
  auto on_record = [&](RecordPayload& p) {
    if (p.bytes.size() == payload.size()) throw std::domain_error("refused");
    got.emplace_back(p.bytes);
  };
  const std::size_t piece = 1 << 20;
  const std::size_t end_of_large = stream.find("3\nabc");
  std::size_t i = 0;
  for (; i + piece < end_of_large; i += piece) {
    framer.feed(std::string_view(stream).substr(i, piece), on_record);
  }
  EXPECT_THROW(framer.feed(std::string_view(stream).substr(i, end_of_large - i), on_record),
               std::domain_error);
  EXPECT_EQ(framer.state(), RecordFramer::HEADER);
  EXPECT_EQ(framer.buffer().size(), 0u);
  EXPECT_LE(framer.buffer().capacity(), 64u * 1024);
  framer.feed(std::string_view(stream).substr(end_of_large), on_record);
  EXPECT_EQ(got, std::vector<std::string>{"abc"});
}

TEST(Decoder, FailureDropsMessagesOfTheSamePiece) {
  auto decoder = make_decoder();
  // "abc" is completed and collected first, but the bad line "x" throws before decode can return
  // it.
  EXPECT_THROW(decoder.decode("3\nabcx\n"), ZorvaException);
  EXPECT_EQ(decoder.state(), decoder.FAILED);
}

TEST(Decoder, DeserializeFailurePassesUnchangedAndKeepsFraming) {
  Decoder<std::string> decoder([](std::string_view payload) -> std::string {
    if (payload == "bad") throw std::domain_error("not JSON");
    return std::string(payload);
  });
  // The framer returns to HEADER before it calls the function and clears its buffer when that
  // throws, so framing survives. "bad" ends its piece here; the exception would also abandon bytes
  // after it.
  EXPECT_THROW(decoder.decode("2\nok3\nbad"), std::domain_error);
  EXPECT_EQ(decoder.state(), decoder.HEADER);
  EXPECT_EQ(decoder.buffer(), "");
  EXPECT_EQ(decoder.decode("2\nok"), Messages{"ok"});
}

// A sample stream cut into two pieces at every offset, and into pieces of every size, decodes to
// the same messages as the whole stream.
TEST(Decoder, EveryPieceBoundaryGivesTheSameMessages) {
  const Encoder<std::string> encoder([](const std::string& m) { return m; });
  // The mix covers an empty payload, a three-digit length and payloads that contain line feeds.
  const Messages payloads = {"hello", "", "world!", std::string(300, 'z'), "a\nb\n", "x"};
  std::string stream;
  Messages expected;
  for (const auto& p : payloads) {
    stream += encoder.encode(p);
    expected.push_back(tag(p));
  }
  // Written by hand because the encoder cannot produce negative or padded lengths.
  stream += "0\n-1\n 1 \n!";
  expected.insert(expected.end(), {"<>", "<>", "<!>"});

  // The bound is inclusive, so the first and last rounds also pass an empty piece.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    auto decoder = make_decoder();
    Messages got = decoder.decode(std::string_view(stream).substr(0, cut));
    for (auto& m : decoder.decode(std::string_view(stream).substr(cut))) got.push_back(m);
    ASSERT_EQ(got, expected) << "cut at " << cut;
    EXPECT_EQ(decoder.state(), decoder.HEADER);
  }
  for (std::size_t size = 1; size <= 7; ++size) {
    auto decoder = make_decoder();
    Messages got;
    for (std::size_t i = 0; i < stream.size(); i += size) {
      for (auto& m : decoder.decode(std::string_view(stream).substr(i, size))) got.push_back(m);
    }
    ASSERT_EQ(got, expected) << "pieces of " << size;
  }
}

}  // namespace
}  // namespace zorva
