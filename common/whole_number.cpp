#include "common/whole_number.h"

#include <charconv>

namespace pw::common {

bool ParseInt64(std::string_view text, int64_t &out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // from_chars takes a '-' itself; a '+' is ours to strip, and only one sign
  // may stand ("+-5" is no number).
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace pw::common
