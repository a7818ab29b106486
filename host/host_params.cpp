/*
 * Builds the parameters a host passes to a module routine. ParseTypeSpec turns a type text such as
 * "varchar(100)" into a TypeSpec. HostParams adds typed input values, serialises them into the
 * ANSI buffer the routine receives, and afterwards reads the output parameters back from the
 * buffer the routine returns. CodePageProblem warns before a value loses characters to
 * Windows-1252, and DisplayValue formats a returned value as text.
 */
#include "host/host_params.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "module/param_conversion.h"
#include "module/param_types.h"
#include "platform/codepage/codepage.h"

namespace pw::host {

using namespace module::datatype;

namespace {

std::string Lower(std::string_view text) {
  std::string out;
  // Lowers byte by byte; the unsigned char cast keeps bytes above 0x7F valid input to tolower.
  for (const char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "name(12)" -> name and 12; "name" -> name and -1.
std::pair<std::string, int32_t> SplitSize(std::string_view text) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return {Lower(text), -1};
  if (text.back() != ')') throw std::invalid_argument("missing ')' in type " + std::string(text));
  // For "varchar(12)", `open` is 7 and the digits span text.size()-open-2 = 2 characters, giving
  // "12". "varchar()" leaves no digits, so from_chars fails.
  const std::string_view digits = text.substr(open + 1, text.size() - open - 2);
  int32_t size = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // from_chars accepts a '-', so "(-3)" parses and is then refused by size < 0.
  if (ec != std::errc() || end != digits.data() + digits.size() || size < 0)
    throw std::invalid_argument("bad size in type " + std::string(text));
  return {Lower(text.substr(0, open)), size};
}

}  // namespace

TypeSpec ParseTypeSpec(std::string_view text) {
  const auto split = SplitSize(text);
  const std::string &name = split.first;
  const int32_t size = split.second;
  // Sized types require a length and plain types refuse one: "varchar" and "integer(4)" both
  // throw.
  const auto sized = [&](int32_t type, int32_t sub) {
    if (size < 0) throw std::invalid_argument("type " + name + " needs a length, e.g. " + name + "(100)");
    return TypeSpec{type, sub, size, 0};
  };
  const auto plain = [&](int32_t type, int32_t sub = 0) {
    if (size >= 0) throw std::invalid_argument("type " + name + " takes no size");
    return TypeSpec{type, sub, 0, 0};
  };
  if (name == "varchar") return sized(kText, 0);
  if (name == "char") return sized(kText, kSubFixed);
  if (name == "clob") return plain(kLob, kSubClob);
  if (name == "integer") return plain(kInteger);
  if (name == "smallint") return plain(kSmallInt);
  if (name == "bigint") return plain(kBigInt);
  if (name == "boolean") return plain(kBoolean);
  if (name == "float") return plain(kFloat);
  if (name == "date") return plain(kDate);
  if (name == "time") return plain(kTime);
  if (name == "timestamp") return plain(kTimestamp);
  if (name == "decimal") {
    // For decimal, the number in parentheses is the scale, 0 to 4, defaulting to 4: "decimal(2)"
    // gives scale 2 and "decimal" gives 4.
    if (size > 4) throw std::invalid_argument("decimal scale is 0 to 4");
    return TypeSpec{kDecimal, 0, 0, size < 0 ? 4 : size};
  }
  throw std::invalid_argument("unknown type " + std::string(text) +
                              " (varchar(n), char(n), clob, integer, smallint, bigint, boolean, float, "
                              "decimal(s), date, time, timestamp)");
}

module::TEDBParamValue &HostParams::Add(const std::string &name, int32_t direction, const TypeSpec &type) {
  module::TEDBParamValue &value = values_.Add();
  value.SetParamTypeCode(direction);
  value.SetName(name);
  value.SetTypeInfo(type.dataType, type.subType, type.length, type.scale, 0);
  return value;
}

void HostParams::AddInput(const std::string &name, const TypeSpec &type, const std::string &text) {
  module::AssignTextValue(Add(name, module::direction::kInput, type), text);
}

bool HostParams::Has(const std::string &name) const {
  for (std::size_t i = 0; i < values_.Count(); ++i)
    if (Lower(values_[i].Name()) == Lower(name)) return true;
  return false;
}

std::string HostParams::InputBuffer() const {
  module::TEDBMemoryStream stream(module::kCharacterSetAnsi);
  values_.Save(stream);
  // Returns the bytes as a std::string, which can hold embedded zero bytes.
  return {reinterpret_cast<const char *>(stream.Data()), stream.Size()};
}

void HostParams::ReadOutput(const std::string &outputBuffer) {
  module::TEDBMemoryStream stream(module::kCharacterSetAnsi);
  stream.Assign(outputBuffer.data(), outputBuffer.size());
  // LoadOutputParams fills the existing values_, so ReadOutput must run on the same HostParams
  // that built the input.
  values_.LoadOutputParams(stream);
}

std::string CodePageProblem(const std::string &name, const std::string &utf8) {
  // A text "crosses" when the round trip UTF-8 to code page to UTF-8 leaves it unchanged. The
  // whole value is tried first, and characters are scanned only on failure.
  const auto crosses = [](std::string_view text) { return codepage::ToUtf8(codepage::FromUtf8(text)) == text; };
  if (crosses(utf8)) return {};
  std::string first;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    // The lead byte gives the sequence length: from 0xF0, 4 bytes; from 0xE0, 3; from 0xC0, 2;
    // otherwise 1.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string_view character = std::string_view(utf8).substr(at, length);
    if (!crosses(character)) {
      first = character;
      break;
    }
    at += length;
  }
  return "the value of " + name + " holds characters that Windows-1252, the module's code page, cannot carry (the "
         "first is '" + first + "'); they would arrive as '?'";
}

std::string DisplayValue(const module::TEDBParamValue &value) {
  if (value.IsNull()) return "NULL";
  char buffer[64];
  switch (value.DataType()) {
    case kText: case kByteString: case kLob: return value.Chars();
    case kBoolean: return value.Boolean() ? "true" : "false";
    case kFloat: std::snprintf(buffer, sizeof buffer, "%.15g", value.Real()); return buffer;
    case kDecimal:
      // A decimal is held as a whole number scaled by 10000, so 12345 prints as "1.2345".
      std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(value.Whole()) / 10000.0);
      return buffer;
    case kDate: {
      int y; unsigned m, d;
      // The day number in Whole is converted by CivilOf and printed as YYYY-MM-DD.
      module::CivilOf(static_cast<int32_t>(value.Whole()), y, m, d);
      std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", y, m, d);
      return buffer;
    }
    // The integer types, time and timestamp print their raw Whole.
    default: return std::to_string(value.Whole());
  }
}

}  // namespace pw::host
