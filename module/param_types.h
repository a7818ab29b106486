// Direction and data type codes of the parameter buffer, and how they map to
// the named parameter list's directions and field types.
#pragma once

#include <cstdint>
#include <string>

namespace pw::module {

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

enum class TFieldType {
  ftUnknown, ftString, ftWideString, ftFixedChar, ftGuid, ftVarBytes, ftBytes, ftBlob, ftMemo,
  ftBoolean, ftSmallint, ftInteger, ftLargeint, ftFloat, ftBCD, ftDate, ftTime, ftDateTime
};

namespace datatype {
inline constexpr int32_t kUnknown = 0, kText = 1, kByteString = 2, kLob = 3, kBoolean = 4,
                         kSmallInt = 5, kInteger = 6, kBigInt = 7, kFloat = 8, kDecimal = 9,
                         kDate = 10, kTime = 11, kTimestamp = 12, kYearMonthInterval = 13,
                         kDayTimeInterval = 14;
inline constexpr int32_t kSubFixed = 130, kSubGuid = 140, kSubClob = 150;
}  // namespace datatype

namespace direction {
inline constexpr int32_t kInput = 1, kOutput = 2, kInputOutput = 3, kResult = 4;
}

TParamType ParamTypeOf(int32_t directionCode);
bool IsWrittenToOutput(int32_t directionCode);
TFieldType FieldTypeOf(int32_t dataType, int32_t subType, int32_t characterSet);
// The name the value classes use in their messages, e.g. "Integer", "Char".
std::string TypeNameOf(int32_t dataType, int32_t subType);

}  // namespace pw::module
