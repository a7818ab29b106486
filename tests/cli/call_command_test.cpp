// `postwright call` end to end: a real process loading a real module.
#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace pw {
namespace {

std::vector<std::string> Call(std::vector<std::string> rest) {
  std::vector<std::string> argv = {test::PostwrightExe(), "call", "--lib", test::BuildDir() + "/tests/libechomodule.so"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

TEST(CallCommand, PrintsOutputsWithResultLineBreaksShown) {
  auto r = test::Run(Call({"Echo", "ResultIn=line one\rline two", "Count:integer=0", "CountIn:integer=41",
                           "Count:integer=7"}));
  // Only "Count" entries that are not input come back; all of ours are input.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "line one\nline two\n");

  r = test::Run(Call({"--raw", "Echo", "ResultIn=a\rb"}));
  EXPECT_EQ(r.out, "a\rb\n");
}

TEST(CallCommand, AnswersHostServicesFromItsOptions) {
  const auto r = test::Run(Call({"--config-path", "/srv/cfg", "--temp-path", "/tmp/t", "Services", "Message=hi"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "/srv/cfg|/tmp/t|continue\n");
  // Status messages come after the routine's output; standard error is no
  // terminal here, so no progress bar is drawn.
  EXPECT_EQ(r.err, "log: log entry\npostwright: hi\n");
}

TEST(CallCommand, FailedRoutineExitsNonZeroWithTheModulesMessage) {
  const auto r = test::Run(Call({"Fail", "Message=disk on fire"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "postwright: Fail failed: disk on fire ?\n");
}

TEST(CallCommand, BadInputIsAOneLineUsageError) {
  const std::vector<std::vector<std::string>> cases = {
      {"Echo", "NoEquals"},
      {"Echo", "N:integer=abc"},
      {"Echo", "N:varchar=abc"},
      {"Echo", "N:wibble=1"},
      {"Echo", "N:varchar(2)=abc"},
      {"--bogus", "Echo"},
  };
  for (const auto &args : cases) {
    const auto r = test::Run(Call(args));
    EXPECT_EQ(r.exitCode, 2) << args.back() << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  const auto missing = test::Run({test::PostwrightExe(), "call", "--lib", "/nonexistent.so", "Echo"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("could not load module"), std::string::npos);
}

}  // namespace
}  // namespace pw
