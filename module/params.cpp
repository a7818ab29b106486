/*
 * Implements the text and integer reads of the named parameter list and its case-insensitive
 * lookup. ValueToText turns each alternative of the value variant into text. AsString is that
 * text, and AsInteger parses it back into a 32-bit value. FindParam folds both names to upper-case
 * UTF-16 and returns the first match, and ParamByName raises when there is none.
 */
#include "module/params.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "common/whole_number.h"
#include "platform/codepage/utf.h"

namespace pw::module {

namespace {

// Case folding of the named parameter list: letters, ASCII and Latin-1 alike.
std::u16string Folded(const std::string &utf8) {
  std::u16string units = text::Utf8ToUtf16(utf8);
  for (auto &u : units)
    if ((u >= u'a' && u <= u'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7)) u -= 32;
  return units;
}

std::string FormatDouble(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

std::string FormatCurrency(int64_t scaled) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string out = std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Pads the fraction to four digits and then strips trailing zeros. For example, 10005 gives
    // fraction "0005" and so "1.0005", and -12500 gives "2500", then "25", then "-1.25".
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return negative ? "-" + out : out;
}

}  // namespace

std::string ValueToText(const ParamValue &value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string &s) const { return s; }
    std::string operator()(const ByteString &b) const { return b.data; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int16_t v) const { return std::to_string(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FormatDouble(v); }
    std::string operator()(Currency c) const { return FormatCurrency(c.scaled); }
    // A date-time prints as its day count, with the time of day as the fraction.
    std::string operator()(DateTime d) const { return FormatDouble(d.days); }
  };
  return std::visit(Visitor{}, value);
}

std::string TParam::AsString() const { return ValueToText(value_); }

int32_t TParam::AsInteger() const {
  if (IsNull()) return 0;
  // A bool's text "True" would not parse, so it maps straight to 1 or 0.
  if (const auto *b = std::get_if<bool>(&value_)) return *b ? 1 : 0;
  const std::string text = AsString();
  int64_t parsed = 0;
  // Text such as "3000000000" parses as 64-bit but is above INT32_MAX, so it raises.
  if (!common::ParseInt64(text, parsed) || parsed < INT32_MIN || parsed > INT32_MAX)
    throw std::runtime_error("'" + text + "' is not a valid integer value");
  return static_cast<int32_t>(parsed);
}

TParam &TParams::Add(std::string name, TFieldType dataType, TParamType paramType) {
  items_.push_back(std::make_unique<TParam>(std::move(name), dataType, paramType));
  return *items_.back();
}

TParam *TParams::FindParam(const std::string &name) {
  const std::u16string wanted = Folded(name);
  for (auto &item : items_)
    if (Folded(item->Name()) == wanted) return item.get();
  return nullptr;
}

TParam &TParams::ParamByName(const std::string &name) {
  if (TParam *found = FindParam(name)) return *found;
  throw std::runtime_error("Parameter '" + name + "' not found");
}

}  // namespace pw::module
