// Whole numbers written as text, parsed the one way every layer agrees on:
// leading blanks, at most one sign, decimal digits, nothing after them.
// Shared by the module interface and the database stand-in, so it lives
// below both.
#pragma once

#include <cstdint>
#include <string_view>

namespace pw::common {

// True and `out` set when `text` is such a number and fits 64 bits.
bool ParseInt64(std::string_view text, int64_t &out);

}  // namespace pw::common
