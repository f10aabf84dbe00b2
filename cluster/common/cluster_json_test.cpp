#include "common/cluster_json.h"

#include <gtest/gtest.h>

#include "json/access.h"

namespace zorva_cluster {
namespace {

TEST(ClusterJson, RawValuesTakeTheirPlaceAmongWrittenOnes) {
  std::string out;
  json::Writer writer(out, JSON_STYLE);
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
  EXPECT_FALSE(parse_object("not json", &error));
  EXPECT_EQ(error.rfind("body is not JSON: ", 0), 0u) << error;
  EXPECT_FALSE(parse_object("[1]", &error));
  EXPECT_EQ(error, "body is not a JSON object");
  std::string text = R"({"id": "x"})";
  std::optional<json::Value> body = parse_object(text, &error);
  ASSERT_TRUE(body) << error;
  text.clear();
  EXPECT_EQ(json::find_text(**body, "id"), "x");
}

}  // namespace
}  // namespace zorva_cluster
