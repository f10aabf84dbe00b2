#include "cli/util/address.h"

#include <gtest/gtest.h>

#include "cli/util/exceptions.h"

namespace cli {
namespace {

struct Case {
  std::string address;
  std::string expected;  // the result, or the refusal's message
  // Selects how `expected` is read: as the returned address when true, as the exception's what()
  // when false.
  bool accepted;
};

TEST(SanitizeAddress, AcceptsAndRefuses) {
  const Case cases[] = {
      {"10.0.0.1:5050", "http://10.0.0.1:5050", true},
      {"master1:5050", "http://master1:5050", true},
      {"master1", "http://master1", true},
      {"//10.0.0.1:5050", "http://10.0.0.1:5050", true},
      {"https://10.0.0.1:5050", "https://10.0.0.1:5050", true},
      {"HTTP://Master1:5050/", "HTTP://Master1:5050/", true},
      {"10.0.0.01", "http://10.0.0.01", true},
      {"http://10.0.0.1:0", "http://10.0.0.1:0", true},
      {"http://master1:65535", "http://master1:65535", true},
      {"http://user:pw@master1:80/path?q#f", "http://user:pw@master1:80/path?q#f", true},
      {"http://master1:+80", "http://master1:+80", true},
      // With two "@" the host is what follows the last one.
      {"http://u@10.0.0.1:80@master1", "http://u@10.0.0.1:80@master1", true},
      {"http://u@v@10.0.0.1", "Addresses formatted as IP must contain a port", false},
      {"127.0.0.1", "Addresses formatted as IP must contain a port", false},
      {"http://127.0.0.1", "Addresses formatted as IP must contain a port", false},
      {"http://10.0.0.1:", "Addresses formatted as IP must contain a port", false},
      {"ftp://master1", "Invalid scheme 'ftp' in address", false},
      {"FTP://10.0.0.1", "Invalid scheme 'ftp' in address", false},
      {"master1:", "Invalid scheme 'master1' in address", false},
      {"master1:5050/", "Invalid scheme 'master1' in address", false},
      {"", "Missing hostname in address", false},
      {"http://", "Missing hostname in address", false},
      {"http://:5050", "Missing hostname in address", false},
      {"[::1]:5050", "IPv6 addresses are unsupported", false},
      {"http://[::1]:5050", "IPv6 addresses are unsupported", false},
      {"http://[fe80::1%eth0]:5050", "IPv6 addresses are unsupported", false},
      {"http://[::1", "Unable to parse address: Invalid IPv6 URL", false},
      {"http://::1]", "Unable to parse address: Invalid IPv6 URL", false},
      {"http://master1:65536", "Port '65536' is out of range", false},
      {"http://master1:-1", "Port '-1' is out of range", false},
      {"http://master1:99999999999999999999", "Port '99999999999999999999' is out of range", false},
      {"http://master1:abc", "Port could not be cast to integer value as 'abc'", false},
      {"http://master1:8 0", "Port could not be cast to integer value as '8 0'", false},
      {"http://exa\uff0fmple:80",
       "Unable to parse address: netloc 'exa\uff0fmple:80' contains invalid characters under NFKC "
       "normalization",
       false},
  };
  for (const auto& c : cases) {
    try {
      std::string result = sanitize_address(c.address);
      EXPECT_TRUE(c.accepted) << "'" << c.address << "' accepted as " << result;
      if (c.accepted) {
        EXPECT_EQ(result, c.expected) << c.address;
      }
    } catch (const CLIException& e) {
      EXPECT_FALSE(c.accepted) << "'" << c.address << "' refused: " << e.what();
      if (!c.accepted) {
        EXPECT_EQ(e.what(), c.expected) << c.address;
      }
    }
  }
}

// A control character would cut the URL (NUL) or change what the HTTP client asks for.
TEST(SanitizeAddress, ControlCharactersAreRefused) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:1/x\0y"s, "U+0000 at byte 20"},
      {"\x01master1:80", "U+0001 at byte 0"},
      {"master1\t:80", "U+0009 at byte 7"},
      {"http://m1:80/\x1b]0;t\x07", "U+001B at byte 13"},
      {"http://m1:80/\x7f", "U+007F at byte 13"},
      {"http://m1:80/\xc2\x85", "U+0085 at byte 13"},
  };
  for (const auto& [address, where] : cases) {
    try {
      sanitize_address(address);
      ADD_FAILURE() << "accepted: " << address;
    } catch (const CLIException& e) {
      EXPECT_EQ(e.message(),
                "Unable to parse address: the address holds the control character " + where);
    }
  }
  // Characters beyond the controls stay acceptable.
  EXPECT_EQ(sanitize_address("http://m1:80/caf\xc3\xa9\xc2\xa0"),
            "http://m1:80/caf\xc3\xa9\xc2\xa0");
}

TEST(SanitizeAddress, ValueThatIsNotText) {
  try {
    refuse_address_not_text("integer");
    FAIL() << "no refusal";
  } catch (const CLIException& e) {
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the wording free.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to parse address: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace cli
