/*
 * Checks how the plain library error forms its text and how it keeps the exception it wraps. The
 * cases cover each way of constructing it, the recovery of the cause with its own type, and the
 * transfer of a thrown error between threads.
 */
#include "zorva/exceptions.h"

#include <gtest/gtest.h>

#include <thread>

namespace zorva {
namespace {

TEST(ZorvaException, TextFromMessageAndUnderlyingError) {
  const auto cause = std::make_exception_ptr(std::runtime_error("boom"));
  // A cause with empty text still counts as a cause, so the separator ": " must appear after the
  // message.
  const auto empty_cause = std::make_exception_ptr(std::runtime_error(""));
  const struct {
    ZorvaException error;
    std::string text;
    bool has_cause;
  } cases[] = {
      {ZorvaException(), "None", false},
      {ZorvaException("Request failed"), "Request failed", false},
      {ZorvaException("Request failed", cause), "Request failed: boom", true},
      {ZorvaException(std::nullopt, cause), "None: boom", true},
      {ZorvaException("Request failed", empty_cause), "Request failed: ", true},
      {ZorvaException(std::optional<std::string>("msg"), nullptr), "msg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(c.error.what()), c.text);
    EXPECT_EQ(static_cast<bool>(c.error.original_exception()), c.has_cause) << c.text;
  }
}

TEST(ZorvaException, UnderlyingErrorStaysReachable) {
  const ZorvaException error("Request failed",
                             std::make_exception_ptr(std::invalid_argument("bad")));
  try {
    std::rethrow_exception(error.original_exception());
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bad");
    return;
  }
  FAIL() << "the underlying error lost its type";
}

TEST(ZorvaException, SurvivesTransferToAnotherThread) {
  std::exception_ptr stored;
  std::thread([&] {
    try {
      throw ZorvaException("Request failed", std::make_exception_ptr(std::runtime_error("x")));
    } catch (...) {
      // The pointer shares ownership of the exception, so it outlives the handler and the thread;
      // join() makes it readable afterwards.
      stored = std::current_exception();
    }
  }).join();
  EXPECT_THROW(
      {
        try {
          std::rethrow_exception(stored);
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "Request failed: x");
          // Rethrowing lets EXPECT_THROW check the type after the text was checked.
          throw;
        }
      },
      ZorvaException);
}

}  // namespace
}  // namespace zorva
