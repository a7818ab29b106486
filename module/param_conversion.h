// The two conversions between decoded buffer values and the named parameter
// list: before the routine (every entry becomes a named parameter) and after
// it (output, input-output and result values go back, converted to each
// entry's declared type). Conversion failures raise the code 1011 error.
#pragma once

#include "module/param_value.h"
#include "module/params.h"

namespace pw::module {

void ParamValuesToParams(TParams &params, const TEDBParamValues &values);
void ParamsToParamValues(const TParams &params, TEDBParamValues &values);

// Text offered to an entry, converted to its declared type (a host uses it
// to fill an input value from a command line).
void AssignTextValue(TEDBParamValue &entry, const std::string &text);

// Calendar helpers of the buffer's date encoding (day 1 = 1 January 0001).
inline constexpr int32_t kDayNumberOf18991230 = 693594;
int32_t DayNumberOf(int year, unsigned month, unsigned day);
void CivilOf(int32_t dayNumber, int &year, unsigned &month, unsigned &day);

}  // namespace pw::module
