/*
 * Maps the buffer's direction and data type codes to the parameter list's directions and field
 * types, and gives each type the name used in error messages. The subtype can change the mapping:
 * the fixed and GUID subtypes take precedence for text and bytes, and the CLOB subtype picks memo
 * for large objects.
 */
#include "module/param_types.h"

#include "module/memory_stream.h"

namespace pw::module {

using namespace datatype;

TParamType ParamTypeOf(int32_t code) {
  switch (code) {
    case direction::kInput: return TParamType::ptInput;
    case direction::kOutput: return TParamType::ptOutput;
    case direction::kInputOutput: return TParamType::ptInputOutput;
    case direction::kResult: return TParamType::ptResult;
    // Unknown codes become ptUnknown, which ParamsToParamValues skips.
    default: return TParamType::ptUnknown;
  }
}

// This relies on output, input-output and result taking the consecutive codes 2 to 4.
bool IsWrittenToOutput(int32_t code) { return code >= direction::kOutput && code <= direction::kResult; }

TFieldType FieldTypeOf(int32_t dataType, int32_t subType, int32_t characterSet) {
  switch (dataType) {
    case kText:
      if (subType == kSubFixed) return TFieldType::ftFixedChar;
      if (subType == kSubGuid) return TFieldType::ftGuid;
      // The character set decides between wide and narrow strings only for variable-length text.
      return characterSet == kCharacterSetUnicode ? TFieldType::ftWideString : TFieldType::ftString;
    case kByteString:
      if (subType == kSubFixed) return TFieldType::ftBytes;
      if (subType == kSubGuid) return TFieldType::ftGuid;
      return TFieldType::ftVarBytes;
    case kLob: return subType == kSubClob ? TFieldType::ftMemo : TFieldType::ftBlob;
    case kBoolean: return TFieldType::ftBoolean;
    case kSmallInt: return TFieldType::ftSmallint;
    case kInteger: return TFieldType::ftInteger;
    case kBigInt: return TFieldType::ftLargeint;
    case kFloat: return TFieldType::ftFloat;
    case kDecimal: return TFieldType::ftBCD;
    case kDate: return TFieldType::ftDate;
    case kTime: return TFieldType::ftTime;
    case kTimestamp: return TFieldType::ftDateTime;
    // Intervals have no field type of their own and map to plain integer field types.
    case kYearMonthInterval: return TFieldType::ftInteger;
    case kDayTimeInterval: return TFieldType::ftLargeint;
    default: return TFieldType::ftUnknown;
  }
}

namespace {

std::string DayTimeIntervalName(int32_t bits) {
  static constexpr struct {
    int32_t bit;
    const char *name;
  } kUnits[] = {{128, "Day"}, {64, "Hour"}, {32, "Minute"}, {16, "Second"}, {8, "MSecond"}};
  const char *first = nullptr;
  const char *last = nullptr;
  for (const auto &unit : kUnits) {
    if ((bits & unit.bit) == 0) continue;
    if (!first) first = unit.name;
    last = unit.name;
  }
  if (!first) return "Unknown";
  return first == last ? std::string("Interval ") + first
                       : std::string("Interval ") + first + " To " + last;
}

}  // namespace

std::string TypeNameOf(int32_t dataType, int32_t subType) {
  switch (dataType) {
    case kText: return subType == kSubFixed ? "Char" : subType == kSubGuid ? "GUID" : "VarChar";
    case kByteString: return subType == kSubFixed ? "Byte" : subType == kSubGuid ? "GUID" : "VarByte";
    case kLob: return subType == kSubClob ? "CLOB" : "BLOB";
    case kBoolean: return "Boolean";
    case kSmallInt: return "SmallInt";
    case kInteger: return "Integer";
    case kBigInt: return "BigInt";
    case kFloat: return "Float";
    case kDecimal: return "Decimal";
    case kDate: return "Date";
    case kTime: return "Time";
    case kTimestamp: return "Timestamp";
    case kYearMonthInterval:
      // Only these three subtypes have names; any other gives "Unknown".
      return subType == 2 ? "Interval Month" : subType == 4 ? "Interval Year"
             : subType == 6 ? "Interval Year To Month" : "Unknown";
    case kDayTimeInterval: return DayTimeIntervalName(subType);
    default: return "Unknown";
  }
}

}  // namespace pw::module
