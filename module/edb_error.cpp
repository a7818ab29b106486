/*
 * Builds the module's parameter errors, each nesting its detail inside ParameterError's code-1011
 * wording.
 */
#include "module/edb_error.h"

namespace pw::module {

EEDBError::EEDBError(int code, const std::string &detail)
    : std::runtime_error("ElevateDB Error #" + std::to_string(code) + " " + detail), code_(code) {}

EEDBError ParameterError(std::string_view name, std::string_view detail) {
  return EEDBError(kParameterErrorCode, "An error occurred with the parameter " + std::string(name) +
                                            " (" + std::string(detail) + ")");
}

EEDBError TruncationError(std::string_view name, std::string_view offered) {
  // For example, name P with offered 300 gives "ElevateDB Error #1011 An error occurred with the
  // parameter P (The value 300 would result in truncation)".
  return ParameterError(name, "The value " + std::string(offered) + " would result in truncation");
}

EEDBError ConversionError(std::string_view name, std::string_view offered) {
  return ParameterError(name, "A conversion error occurred with the value " + std::string(offered));
}

// typeName only fills the message; no range is checked here.
EEDBError RangeError(std::string_view name, std::string_view typeName) {
  return ParameterError(name, "The value is out of the range of permissible values for the " +
                                  std::string(typeName) + " type");
}

}  // namespace pw::module
