/*
 * Converts between decoded buffer entries and the named parameter list, in both directions. Before
 * the call, ValueOf maps each entry to a parameter value, and date types become a day count with a
 * fractional time of day. After the call, each written-back parameter goes either to
 * AssignTextValue, which parses text into the entry's declared type, or to AssignNonText, which
 * converts numbers, Booleans, bytes and date-times. Both paths check ranges and raise range or
 * conversion errors. DayNumberOf and CivilOf translate between calendar dates and the buffer's day
 * numbers.
 */
#include "module/param_conversion.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/whole_number.h"
#include "module/edb_error.h"
#include "platform/codepage/codepage.h"

namespace pw::module {

using namespace datatype;

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day is the last day of its counting year. For the epoch
  // (month 1 of 1970), y becomes 1969, era 4, yoe 369 and doy 306; doe is then 135080, and 4 ×
  // 146097 + 135080 − 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The name's two dates are 25569 days apart, so this constant is the day number of the Unix epoch:
// 693594 + 25569 = 719163.
constexpr int32_t kDayNumberOf19700101 = kDayNumberOf18991230 + 25569;

// Dates become days relative to kDayNumberOf18991230, times become a fraction of a day, and
// timestamps (milliseconds counted from day number 0) become both. A timestamp of 693595 days plus
// 43,200,000 ms becomes 1.5.
DateTime ToDateTime(const TEDBParamValue &v) {
  switch (v.DataType()) {
    case kDate: return {static_cast<double>(v.Whole() - kDayNumberOf18991230)};
    case kTime: return {static_cast<double>(v.Whole()) / kMsPerDay};
    default: {
      const int64_t days = v.Whole() / kMsPerDay;
      const int64_t ms = v.Whole() % kMsPerDay;
      return {static_cast<double>(days - kDayNumberOf18991230) + static_cast<double>(ms) / kMsPerDay};
    }
  }
}

ParamValue ValueOf(const TEDBParamValue &v) {
  if (v.IsNull()) return std::monostate{};
  switch (v.DataType()) {
    case kText: return v.Chars();
    case kByteString: return ByteString{v.Chars()};
    case kLob: return v.IsClob() ? ParamValue{v.Chars()} : ParamValue{ByteString{v.Chars()}};
    case kBoolean: return v.Boolean();
    case kSmallInt: return static_cast<int16_t>(v.Whole());
    // Year-month intervals are carried as plain 32-bit counts and day-time intervals as 64-bit
    // counts.
    case kInteger: case kYearMonthInterval: return static_cast<int32_t>(v.Whole());
    case kBigInt: case kDayTimeInterval: return v.Whole();
    case kFloat: return v.Real();
    // Decimal entries hold the value scaled by 10000, and Currency keeps that scaling.
    case kDecimal: return Currency{v.Whole()};
    case kDate: case kTime: case kTimestamp: return ToDateTime(v);
    default: return std::monostate{};
  }
}

bool ParseDouble(const std::string &text, double &out) {
  if (text.empty()) return false;
  char *end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // Succeeds only if strtod consumed the whole text and the result is finite. "1.5x", "inf" and
  // "nan" all fail.
  return end == text.c_str() + text.size() && std::isfinite(out);
}

// "YYYY-MM-DD", "HH:MM[:SS[.mmm]]" or both separated by a blank or a T.
bool ParseDate(std::string_view text, int64_t &dayNumber) {
  int y = 0;
  unsigned m = 0, d = 0;
  int used = 0;
  const std::string s(text);
  // %n records how many characters were consumed; any character left over rejects the text.
  if (std::sscanf(s.c_str(), "%d-%u-%u%n", &y, &m, &d, &used) != 3 || used != static_cast<int>(s.size()))
    return false;
  if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1 || y > 9999) return false;
  int year;
  unsigned month, day;
  const int32_t number = DayNumberOf(y, m, d);
  CivilOf(number, year, month, day);
  // The round trip through the day number rejects day numbers that roll over: in a year without a
  // leap day, day 31 of month 2 comes back as day 3 of month 3.
  if (year != y || month != m || day != d) return false;  // 31 February and the like
  dayNumber = number;
  return true;
}

bool ParseTime(std::string_view text, int64_t &ms) {
  unsigned h = 0, mi = 0, sec = 0, milli = 0;
  int used = 0;
  const std::string s(text);
  // Formats are tried from the longest down, and each must consume the whole text. The digits
  // after the dot, at most three, are taken as a count of milliseconds.
  const int fields = std::sscanf(s.c_str(), "%u:%u:%u.%3u%n", &h, &mi, &sec, &milli, &used);
  if (fields == 4 && used == static_cast<int>(s.size())) {
  } else if (std::sscanf(s.c_str(), "%u:%u:%u%n", &h, &mi, &sec, &used) == 3 && used == static_cast<int>(s.size())) {
    milli = 0;
  } else if (std::sscanf(s.c_str(), "%u:%u%n", &h, &mi, &used) == 2 && used == static_cast<int>(s.size())) {
    sec = milli = 0;
  } else {
    return false;
  }
  if (h > 23 || mi > 59 || sec > 59) return false;
  // For "08:15" the third format matches, giving (8 × 60 + 15) × 60 × 1000 = 29,700,000 ms.
  ms = ((h * 60 + mi) * 60 + sec) * 1000LL + milli;
  return true;
}

bool ParseTimestamp(std::string_view text, int64_t &ms) {
  const std::size_t split = text.find_first_of(" T");
  int64_t day = 0, time = 0;
  // With no blank or T, the text must be a date alone, and its time is 0.
  if (split == std::string_view::npos) {
    if (!ParseDate(text, day)) return false;
  } else if (!ParseDate(text.substr(0, split), day) || !ParseTime(text.substr(split + 1), time)) {
    return false;
  }
  // This uses the same encoding ToDateTime decodes: milliseconds counted from day number 0.
  ms = day * kMsPerDay + time;
  return true;
}

bool ParseCurrency(const std::string &text, int64_t &scaled) {
  double value = 0;
  // The limit keeps value × 10000 below 9.2e18, which stays inside the int64 range. "12.345"
  // becomes 123450.
  if (!ParseDouble(text, value) || std::fabs(value) >= 9.2e14) return false;
  scaled = std::llround(value * 10000.0);
  return true;
}

bool ParseBoolean(const std::string &text, bool &out) {
  std::string lower;
  for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true") return out = true, true;
  if (lower == "false") return out = false, true;
  int64_t number = 0;
  // Apart from "true" and "false" in any case, any 64-bit integer is accepted, and only 0 gives
  // false. "yes" fails.
  if (!common::ParseInt64(text, number)) return false;
  out = number != 0;
  return true;
}

// This is the inverse of ToDateTime. floor keeps negative day counts right: −0.25 gives day −1
// plus 64,800,000 ms.
int64_t DateTimeToWhole(const TEDBParamValue &entry, double days) {
  const double wholeDays = std::floor(days);
  const auto ms = static_cast<int64_t>(std::llround((days - wholeDays) * kMsPerDay));
  const auto dayNumber = static_cast<int64_t>(wholeDays) + kDayNumberOf18991230;
  if (entry.DataType() == kDate) return dayNumber;
  if (entry.DataType() == kTime) return ms;
  return dayNumber * kMsPerDay + ms;
}

bool IsWholeNumberType(int32_t dataType) {
  return dataType == kSmallInt || dataType == kInteger || dataType == kBigInt ||
         dataType == kYearMonthInterval || dataType == kDayTimeInterval;
}

// BigInt and day-time intervals keep the full int64 range and so never fail this check.
void CheckRange(const TEDBParamValue &entry, int64_t value) {
  int64_t low = std::numeric_limits<int64_t>::min();
  int64_t high = std::numeric_limits<int64_t>::max();
  if (entry.DataType() == kSmallInt) low = INT16_MIN, high = INT16_MAX;
  if (entry.DataType() == kInteger || entry.DataType() == kYearMonthInterval) low = INT32_MIN, high = INT32_MAX;
  if (value < low || value > high) throw RangeError(entry.Name(), TypeNameOf(entry.DataType(), entry.SubType()));
}

// Text offered to a numeric, date, time or Boolean entry.
void AssignParsedText(TEDBParamValue &entry, const std::string &text) {
  const auto fail = [&] { return ConversionError(entry.Name(), text); };
  const int32_t type = entry.DataType();
  if (IsWholeNumberType(type)) {
    int64_t value = 0;
    if (!common::ParseInt64(text, value)) {
      // A whole number too large for 64 bits is still out of range, not garbage.
      double asReal = 0;
      // Digits alone that overflow 64 bits, such as "99999999999999999999", raise a range error.
      // "1.5" or "1e3" raise a conversion error.
      if (ParseDouble(text, asReal) && asReal == std::floor(asReal) && text.find_first_of(".eE") == std::string::npos)
        throw RangeError(entry.Name(), TypeNameOf(type, entry.SubType()));
      throw fail();
    }
    CheckRange(entry, value);
    entry.SetWhole(value);
  } else if (type == kFloat) {
    double value = 0;
    if (!ParseDouble(text, value)) throw fail();
    entry.SetReal(value);
  } else if (type == kDecimal) {
    int64_t scaled = 0;
    if (!ParseCurrency(text, scaled)) throw fail();
    // SetWhole also rounds the scaled value to the entry's declared scale.
    entry.SetWhole(scaled);
  } else if (type == kBoolean) {
    bool value = false;
    if (!ParseBoolean(text, value)) throw fail();
    entry.SetBoolean(value);
  } else if (type == kDate || type == kTime || type == kTimestamp) {
    int64_t value = 0;
    const bool ok = type == kDate ? ParseDate(text, value) : type == kTime ? ParseTime(text, value)
                                                                           : ParseTimestamp(text, value);
    if (!ok) throw fail();
    entry.SetWhole(value);
  } else {
    // This covers any other type, for which text has no conversion.
    throw fail();
  }
}

}  // namespace

void AssignTextValue(TEDBParamValue &entry, const std::string &text) {
  switch (entry.DataType()) {
    case kText: entry.SetText(text); break;
    case kLob:
      if (entry.IsClob()) entry.SetText(text);
      else entry.SetBytes(codepage::FromUtf8(text, 0));
      break;
    case kByteString: entry.SetBytes(codepage::FromUtf8(text, 0)); break;
    default: AssignParsedText(entry, text); break;
  }
}

namespace {

// Numbers, Booleans and date-times: the entry type's own conversion.
void AssignNonText(TEDBParamValue &entry, const ParamValue &value) {
  const int32_t type = entry.DataType();
  const auto fail = [&] { return ConversionError(entry.Name(), ValueToText(value)); };
  // Text and CLOB targets come first, so any value fits them through its text form.
  if (type == kText || (type == kLob && entry.IsClob())) return entry.SetText(ValueToText(value));
  if (const auto *bytes = std::get_if<ByteString>(&value)) {
    if (type == kByteString || type == kLob) return entry.SetBytes(bytes->data);
    throw fail();
  }
  // From here on, byte targets accept only ByteString values, and date targets accept only
  // DateTime values.
  if (type == kByteString || type == kLob) throw fail();
  if (const auto *dt = std::get_if<DateTime>(&value)) {
    if (type != kDate && type != kTime && type != kTimestamp) throw fail();
    return entry.SetWhole(DateTimeToWhole(entry, dt->days));
  }
  if (type == kDate || type == kTime || type == kTimestamp) throw fail();
  double real = 0;
  // Booleans, currency and numbers all fall into `real`, which the target types below convert
  // from.
  if (const auto *b = std::get_if<bool>(&value)) real = *b ? 1 : 0;
  else if (const auto *c = std::get_if<Currency>(&value)) real = static_cast<double>(c->scaled) / 10000.0;
  else if (const auto *d = std::get_if<double>(&value)) real = *d;
  else if (const auto *i16 = std::get_if<int16_t>(&value)) real = *i16;
  else if (const auto *i32 = std::get_if<int32_t>(&value)) real = *i32;
  else if (const auto *i64 = std::get_if<int64_t>(&value)) real = static_cast<double>(*i64);
  if (type == kBoolean) return entry.SetBoolean(real != 0);
  if (type == kFloat) return entry.SetReal(real);
  if (type == kDecimal) {
    // A Currency value passes its scaled integer through unchanged rather than going through a
    // double.
    if (const auto *c = std::get_if<Currency>(&value)) return entry.SetWhole(c->scaled);
    if (std::fabs(real) >= 9.2e14) throw fail();
    return entry.SetWhole(std::llround(real * 10000.0));
  }
  if (IsWholeNumberType(type)) {
    // An int64 source is range-checked exactly, because a double loses precision above 2^53.
    if (const auto *i64 = std::get_if<int64_t>(&value)) {
      CheckRange(entry, *i64);
      return entry.SetWhole(*i64);
    }
    // Rounds half away from zero: Float 70000.4 rounds to 70000 and then fails the SmallInt range
    // check.
    const double rounded = std::round(real);
    // Keeps the double-to-int64 cast within int64's range.
    if (std::fabs(rounded) >= 9.2e18) throw RangeError(entry.Name(), TypeNameOf(type, entry.SubType()));
    CheckRange(entry, static_cast<int64_t>(rounded));
    return entry.SetWhole(static_cast<int64_t>(rounded));
  }
  throw fail();
}

}  // namespace

int32_t DayNumberOf(int year, unsigned month, unsigned day) {
  // For 1 January 0001, DaysFromCivil gives −719162, and adding 719163 gives day number 1.
  return static_cast<int32_t>(DaysFromCivil(year, month, day) + kDayNumberOf19700101);
}

void CivilOf(int32_t dayNumber, int &year, unsigned &month, unsigned &day) {
  // Shifts to days counted from the March that starts era 0, the same basis DaysFromCivil ends on.
  const int64_t z = static_cast<int64_t>(dayNumber) - kDayNumberOf19700101 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

void ParamValuesToParams(TParams &params, const TEDBParamValues &values) {
  // Clears the list first, so parameter i always matches entry i, typed through the list's
  // character set.
  params.Clear();
  for (std::size_t i = 0; i < values.Count(); ++i) {
    const TEDBParamValue &v = values[i];
    TParam &param = params.Add(v.Name(), FieldTypeOf(v.DataType(), v.SubType(), values.CharacterSet()),
                               ParamTypeOf(v.ParamTypeCode()));
    param.SetValue(ValueOf(v));
  }
}

void ParamsToParamValues(const TParams &params, TEDBParamValues &values) {
  // Pairs parameters and entries by position, not by name, up to the shorter list. If a conversion
  // throws, the entries before it have already been changed.
  const std::size_t count = std::min(params.Count(), values.Count());
  for (std::size_t i = 0; i < count; ++i) {
    const TParam &param = params[i];
    // Input and unknown directions are never written back.
    if (param.ParamType() == TParamType::ptUnknown || param.ParamType() == TParamType::ptInput) continue;
    TEDBParamValue &entry = values[i];
    const ParamValue &value = param.Value();
    if (std::holds_alternative<std::monostate>(value)) {
      entry.SetNull();
    } else if (const auto *text = std::get_if<std::string>(&value)) {
      AssignTextValue(entry, *text);
    } else {
      AssignNonText(entry, value);
    }
  }
}

}  // namespace pw::module
