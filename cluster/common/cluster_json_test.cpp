#include "common/cluster_json.h"

#include <gtest/gtest.h>

#include "json/access.h"

namespace zorva_cluster {
namespace {

TEST(ClusterJson, RawValuesTakeTheirPlaceAmongWrittenOnes) {
  std::string out;
  json::Writer writer(out, kJsonStyle);
  writer.begin_object().key("a").begin_array();
  write_raw(writer, out, R"({"x":1})");
  write_raw(writer, out, "[]");
  writer.value(2).end_array().key("b");
  write_raw(writer, out, "null");
  writer.key("c").value("caf\xc3\xa9").end_object();
  EXPECT_EQ(out, "{\"a\": [{\"x\":1}, [], 2], \"b\": null, \"c\": \"caf\xc3\xa9\"}");
}

TEST(ClusterJson, BodiesMustBeObjects) {
  std::string error;
  JsonDocument document;
  EXPECT_FALSE(document.parse("not json", &error));
  EXPECT_EQ(error.rfind("body is not JSON: ", 0), 0u) << error;
  EXPECT_FALSE(document.parse("[1]", &error));
  EXPECT_EQ(error, "body is not a JSON object");
  ASSERT_TRUE(document.parse(R"({"id": "x"})", &error)) << error;
  EXPECT_EQ(member_string(document.root(), "id"), "x");
}

TEST(ClusterJson, MembersOfAnotherTypeOrMissingGiveNothing) {
  std::string error;
  JsonDocument document;
  ASSERT_TRUE(document.parse(R"({"s": "t", "i": -7, "big": 18446744073709551615, "b": true,
                                  "d": 1.5, "n": null, "s": "last"})",
                             &error))
      << error;
  simdjson::dom::element root = document.root();
  EXPECT_EQ(member_string(root, "s"), "last");
  EXPECT_EQ(member_string(root, "i"), std::nullopt);
  EXPECT_EQ(member_string(root, "missing"), std::nullopt);
  EXPECT_EQ(member_int(root, "i"), -7);
  EXPECT_EQ(member_int(root, "big"), std::nullopt);
  EXPECT_EQ(member_int(root, "d"), std::nullopt);
  EXPECT_EQ(member_bool(root, "b"), true);
  EXPECT_EQ(member_bool(root, "n"), std::nullopt);
  EXPECT_EQ(member_number(root, "d"), 1.5);
  EXPECT_EQ(member_number(root, "i"), -7.0);
  EXPECT_EQ(member_number(root, "s"), std::nullopt);
  EXPECT_EQ(member_int(*json::find(root, "s"), "x"), std::nullopt);
}

}  // namespace
}  // namespace zorva_cluster
