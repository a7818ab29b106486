// TParams / TParam: the named parameter list that routine code sees. Rebuilt
// for every routine call from the decoded buffer values; routine code reads
// values as text or integer and writes text. Text is UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "module/param_types.h"

namespace pw::module {

struct ByteString {
  std::string data;
  bool operator==(const ByteString &) const = default;
};
struct Currency {  // four fixed decimals: value x 10,000
  int64_t scaled = 0;
  bool operator==(const Currency &) const = default;
};
struct DateTime {  // days since 30 December 1899, time of day as the fraction
  double days = 0;
  bool operator==(const DateTime &) const = default;
};

using ParamValue = std::variant<std::monostate, std::string, ByteString, bool, int16_t, int32_t,
                                int64_t, double, Currency, DateTime>;

class TParam {
 public:
  TParam(std::string name, TFieldType dataType, TParamType paramType)
      : name_(std::move(name)), dataType_(dataType), paramType_(paramType) {}

  const std::string &Name() const { return name_; }
  TFieldType DataType() const { return dataType_; }
  TParamType ParamType() const { return paramType_; }
  const ParamValue &Value() const { return value_; }
  void SetValue(ParamValue value) { value_ = std::move(value); }
  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }

  // Null reads as the empty text.
  std::string AsString() const;
  // Null reads as 0; text that is no 32-bit integer raises "'%s' is not a valid integer value".
  int32_t AsInteger() const;
  void SetAsString(std::string text) { value_ = std::move(text); }

 private:
  std::string name_;
  TFieldType dataType_;
  TParamType paramType_;
  ParamValue value_;
};

class TParams {
 public:
  void Clear() { items_.clear(); }
  TParam &Add(std::string name, TFieldType dataType, TParamType paramType);
  std::size_t Count() const { return items_.size(); }
  TParam &operator[](std::size_t i) { return *items_[i]; }
  const TParam &operator[](std::size_t i) const { return *items_[i]; }
  // First parameter of that name, ignoring case; raises "Parameter '%s' not found".
  TParam &ParamByName(const std::string &name);
  TParam *FindParam(const std::string &name);

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

// Text form of a value, as the platform formats it (used for messages and
// text conversions).
std::string ValueToText(const ParamValue &value);

}  // namespace pw::module
