/*
 * Checks the framing from both sides: encoded text is compared byte for byte, and decoders are fed
 * whole, cut and malformed streams. Every case gets a fresh decoder, because a decoder carries
 * state from one call to the next.
 */
#include "common/recordio.h"

#include <gtest/gtest.h>

namespace zorva_cluster {
namespace {

TEST(RecordIO, EncodesLengthLineFeedPayload) {
  EXPECT_EQ(recordio_encode("{}"), "2\n{}");
  EXPECT_EQ(recordio_encode(""), "0\n");
  // The length counts bytes, not characters: h and a two-byte UTF-8 letter give 3.
  EXPECT_EQ(recordio_encode("h\xc3\xa9"), "3\nh\xc3\xa9");
}

TEST(RecordIO, DecodesRecordsSplitAcrossPiecesAtEveryOffset) {
  std::string stream = recordio_encode("first") + recordio_encode("") + recordio_encode("3rd\n");
  // Both ends are included, so one piece is empty at the first and the last cut.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    RecordIODecoder decoder;
    auto records = decoder.decode(stream.substr(0, cut));
    auto rest = decoder.decode(stream.substr(cut));
    records.insert(records.end(), rest.begin(), rest.end());
    EXPECT_EQ(records, (std::vector<std::string>{"first", "", "3rd\n"})) << "cut at " << cut;
    EXPECT_FALSE(decoder.has_partial());
  }
}

TEST(RecordIO, KeepsAPartialRecordUntilItIsComplete) {
  RecordIODecoder decoder;
  EXPECT_TRUE(decoder.decode("10\nabc").empty());
  EXPECT_TRUE(decoder.has_partial());
  EXPECT_EQ(decoder.decode("defghij2\nxy"), (std::vector<std::string>{"abcdefghij", "xy"}));
}

TEST(RecordIO, RefusesMalformedLengthsAndStaysFailed) {
  // The last entry has no line feed: too many digits must fail at once, not wait for more.
  for (const char* bad : {"x\n", "\n", "1a\n", "-1\n", "12345678901\n", "99999999999"}) {
    RecordIODecoder decoder;
    EXPECT_THROW(decoder.decode(bad), RecordIOError) << bad;
    EXPECT_THROW(decoder.decode("1\na"), RecordIOError) << bad;
  }
}

}  // namespace
}  // namespace zorva_cluster
