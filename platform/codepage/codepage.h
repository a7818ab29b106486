// Windows code pages for 8-bit text crossing the host boundary.
//
// The system's default ANSI code page is Windows-1252, fixed, in the module and
// in every host we ship. A collation (a Windows locale id plus option bits)
// selects the code page of text values in parameter buffers; unknown locales
// and 0 mean the default. Single-byte pages convert through 256-entry tables
// built once; multi-byte pages (932, 936, 949, 950) go through iconv with a
// descriptor opened per conversion, because iconv descriptors must not be
// shared between threads. Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pw::codepage {

inline constexpr int kDefaultAnsi = 1252;

// Code page of a collation: locale id with bits 20..23 cleared, looked up in
// the locale table; 0 when the locale has none (meaning the default page).
int OfCollation(int32_t collation);

// UTF-8 -> 8-bit text; a character the page cannot hold becomes '?'.
// Code page 0 means the default ANSI page.
std::string FromUtf8(std::string_view utf8, int codePage = 0);

// 8-bit text -> UTF-8, up to the first NUL byte.
std::string ToUtf8(std::string_view bytes, int codePage = 0);

}  // namespace pw::codepage
