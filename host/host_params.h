// Host-side parameter buffers: declare a routine's parameters, fill input
// values from text, write the input buffer, read the output buffer back.
// Raises std::invalid_argument for a type it does not know and the module's
// code 1011 error for a value that does not fit its type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "module/param_value.h"

namespace pw::host {

struct TypeSpec {
  int32_t dataType = 0;
  int32_t subType = 0;
  int32_t length = 0;
  int32_t scale = 0;
};

// varchar(n), char(n), clob, integer, smallint, bigint, boolean, float,
// decimal(s), date, time, timestamp (any letter case).
TypeSpec ParseTypeSpec(std::string_view text);

class HostParams {
 public:
  HostParams() : values_(module::kCharacterSetAnsi) {}

  module::TEDBParamValue &Add(const std::string &name, int32_t direction, const TypeSpec &type);
  // An input parameter whose value is parsed from text for its type.
  void AddInput(const std::string &name, const TypeSpec &type, const std::string &text);
  bool Has(const std::string &name) const;

  std::string InputBuffer() const;
  void ReadOutput(const std::string &outputBuffer);
  const module::TEDBParamValues &Values() const { return values_; }

 private:
  module::TEDBParamValues values_;
};

// Why `utf8`, the value of parameter `name`, cannot cross to the module
// intact, naming the first character at fault; "" when it can. The module
// speaks Windows-1252, where any other character would arrive as '?'.
std::string CodePageProblem(const std::string &name, const std::string &utf8);

// A value as a person reads it; "NULL" for null.
std::string DisplayValue(const module::TEDBParamValue &value);

}  // namespace pw::host
