// Lists of attachment files, split by the component library's comma-text
// rules: items are separated by commas and by characters of code 1 to 32; an
// item in double quotes may hold blanks and commas (a doubled quote is one
// quote); a comma where an item should begin, or as the very last character,
// gives an empty item. A NUL ends the text.
#pragma once

#include <string>
#include <vector>

namespace pw::mail {

std::vector<std::string> SplitCommaText(const std::string &text);

}  // namespace pw::mail
