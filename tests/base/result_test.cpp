#include <gtest/gtest.h>

#include "base/error.h"
#include "base/result.h"

namespace ivra {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return failf("not a digit: {}", c);
  return c - '0';
}

Result<int> sum_digits(std::string_view text) {
  int sum = 0;
  for (const char c : text) sum += TRY(parse_digit(c));
  return sum;
}

Result<void> check_digits(std::string_view text) {
  TRY_CTX(sum_digits(text), "Failed to add digits: ");
  return {};
}

TEST(Result, TryPassesValuesAndStopsAtTheFirstError) {
  EXPECT_EQ(sum_digits("123").value(), 6);
  EXPECT_EQ(sum_digits("1x2y").error(), "not a digit: x");
}

TEST(Result, TryCtxAddsContextAndWorksForVoid) {
  EXPECT_TRUE(check_digits("42").has_value());
  EXPECT_EQ(check_digits("4?").error(), "Failed to add digits: not a digit: ?");
}

TEST(Result, WithContextLeavesSuccessAlone) {
  EXPECT_EQ(with_context(Result<int>(7), "ctx: ").value(), 7);
  EXPECT_EQ(with_context(Result<int>(fail("boom")), "ctx: ").error(), "ctx: boom");
}

TEST(OsError, RendersTheSystemTextAndNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
  EXPECT_EQ(error_code_failure(std::make_error_code(std::errc::file_exists)), "File exists (os error 17)");
}

}  // namespace
}  // namespace ivra
