// Errors raised by the module interface. Every failure inside the library is
// an exception carrying a message; the exports turn them into a 0 result and
// keep the message for the host.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pw::module {

// A value-class error: "ElevateDB Error #<code> " followed by the detail.
class EEDBError : public std::runtime_error {
 public:
  EEDBError(int code, const std::string &detail);
  int Code() const { return code_; }

 private:
  int code_;
};

inline constexpr int kParameterErrorCode = 1011;

// Code 1011: "An error occurred with the parameter <name> (<detail>)".
EEDBError ParameterError(std::string_view name, std::string_view detail);
EEDBError TruncationError(std::string_view name, std::string_view offered);
EEDBError ConversionError(std::string_view name, std::string_view offered);
EEDBError RangeError(std::string_view name, std::string_view typeName);

}  // namespace pw::module
