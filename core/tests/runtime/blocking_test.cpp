/*
 * Checks that blocking hands back a job's value and turns whatever the job throws into a
 * CoreError.
 */
#include "runtime/blocking.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace ostrakon::runtime {
namespace {

TEST(Blocking, ReturnsTheJobsValue) {
  EXPECT_EQ(blocking([] { return std::string("ok"); }), "ok");
}

TEST(Blocking, FailuresTakeTheEngineErrorForm) {
  // The display text is the kind in words followed by the detail, so "account A" reads "not found:
  // account A". An error already in this form must not be wrapped a second time.
  struct Case {
    const char* name;
    std::function<void()> job;
    CoreError::Kind kind;
    std::string display;
  };
  const Case cases[] = {
      {"engine error passes unchanged", [] { throw CoreError::not_found("account A"); },
       CoreError::Kind::NotFound, "not found: account A"},
      {"database error passes unchanged", [] { throw CoreError::database("disk I/O error"); },
       CoreError::Kind::Database, "database error: disk I/O error"},
      {"other exception", [] { throw std::runtime_error("vector::at out of range"); },
       CoreError::Kind::InvalidArgument,
       "invalid argument: blocking task join error: vector::at out of range"},
      {"not an exception at all", [] { throw 42; }, CoreError::Kind::InvalidArgument,
       "invalid argument: blocking task join error: unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // A thrown int has no message to pass on, so fixed words take its place. Anything but a
      // CoreError would escape the handler and fail the test.
      blocking(c.job);
      ADD_FAILURE() << "no error";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.display(), c.display);
    }
  }
}

}  // namespace
}  // namespace ostrakon::runtime
