/*
 * Checks SplitCommaText against a table of inputs and the lists they must give. Blanks, tabs and
 * line breaks separate items just as commas do. Double quotes group text, and a doubled quote
 * inside them stands for one quote. An embedded NUL ends the input.
 */
#include <gtest/gtest.h>

#include "mail/comma_text.h"

namespace pw::mail {
namespace {

TEST(CommaText, SplitsLikeTheComponentLibrary) {
  using List = std::vector<std::string>;
  const std::pair<std::string, List> cases[] = {
      {"", {}},
      {"a.pdf", {"a.pdf"}},
      {"a.pdf, b.pdf", {"a.pdf", "b.pdf"}},
      {"  a.pdf ,b.pdf  ", {"a.pdf", "b.pdf"}},
      {"/my files/a.pdf", {"/my", "files/a.pdf"}},
      {"\"/my files/a.pdf\",b", {"/my files/a.pdf", "b"}},
      {"\"say \"\"hi\"\", ok\"", {"say \"hi\", ok"}},
      {"\"unterminated, x", {"unterminated, x"}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},
      {",a", {"", "a"}},
      {"a,,b", {"a", "", "b"}},
      {"a, ,b", {"a", "", "b"}},
      {"a\tb\nc", {"a", "b", "c"}},
      {std::string("a,b\0,c", 6), {"a", "b"}},
  };
  // Each failure prints the input between brackets, so that leading or trailing blanks stay
  // visible.
  for (const auto &[text, expected] : cases) EXPECT_EQ(SplitCommaText(text), expected) << "[" << text << "]";
}

}  // namespace
}  // namespace pw::mail
