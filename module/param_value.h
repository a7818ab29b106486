// TEDBParamValue / TEDBParamValues: the typed parameter values of one buffer.
//
// The module reads the host's input buffer with Load and writes the output
// buffer with SaveOutputParams; a host writes input with Save and reads the
// output with LoadOutputParams. Both sides share this code, so they agree on
// the layout by construction. Values of text and byte strings go through
// setters that enforce the declared length (raising the code 1011 error for
// a VarChar or VarByte value that would be truncated). Malformed buffers
// never crash: see TEDBMemoryStream's short-read rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module/memory_stream.h"
#include "module/param_types.h"

namespace pw::module {

class TEDBParamValue {
 public:
  explicit TEDBParamValue(int32_t characterSet) : characterSet_(characterSet) {}

  void Load(TEDBMemoryStream &stream, bool loadTypeInfo);
  void Save(TEDBMemoryStream &stream, bool saveTypeInfo) const;

  // Sets the type fields in the buffer's order, normalising them: length for
  // text, byte strings and LOBs only; scale 0..4 for Decimal only; collation
  // for text and CLOB only (it also sets the code page).
  void SetTypeInfo(int32_t dataType, int32_t subType, int32_t length, int32_t scale, int32_t collation);

  int32_t ParamTypeCode() const { return paramType_; }
  void SetParamTypeCode(int32_t code) { paramType_ = code; }
  const std::string &Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  int32_t DataType() const { return dataType_; }
  int32_t SubType() const { return subType_; }
  int32_t Length() const { return length_; }
  int32_t Scale() const { return scale_; }
  int32_t Collation() const { return collation_; }
  int CodePage() const { return codePage_; }
  int32_t CharacterSet() const { return characterSet_; }

  bool IsNull() const { return null_; }
  void SetNull();
  bool IsClob() const;
  bool IsFixedLength() const {
    return (dataType_ == datatype::kText || dataType_ == datatype::kByteString) &&
           (subType_ == datatype::kSubFixed || subType_ == datatype::kSubGuid);
  }

  // Text (UTF-8) for text and CLOB entries, raw bytes for byte strings and BLOB.
  const std::string &Chars() const { return chars_; }
  void SetText(std::string utf8);
  void SetBytes(std::string bytes);
  // Whole-number types: SmallInt, Integer, BigInt, Date, Time, Timestamp,
  // intervals, and Decimal as value x 10,000.
  int64_t Whole() const { return whole_; }
  void SetWhole(int64_t value);
  double Real() const { return real_; }
  void SetReal(double value);
  bool Boolean() const { return boolean_; }
  void SetBoolean(bool value);

 private:
  void LoadData(TEDBMemoryStream &stream);
  void SaveData(TEDBMemoryStream &stream) const;
  std::string ClobWire() const;
  // A fixed-length value's width: its declared length, but padding (never
  // the `kept` characters themselves) stops at the declaring buffer's size.
  std::size_t PaddedWidth(std::size_t kept) const;

  int32_t characterSet_;
  int32_t paramType_ = 0;
  std::string name_;
  int32_t dataType_ = 0;
  int32_t subType_ = 0;
  int32_t length_ = 0;
  int32_t scale_ = 0;
  int32_t collation_ = 0;
  std::size_t paddingLimit_ = SIZE_MAX;
  int codePage_ = 0;
  bool null_ = true;
  std::string chars_;
  int64_t whole_ = 0;
  double real_ = 0;
  bool boolean_ = false;
};

class TEDBParamValues {
 public:
  explicit TEDBParamValues(int32_t characterSet) : characterSet_(characterSet) {}

  int32_t CharacterSet() const { return characterSet_; }
  std::size_t Count() const { return items_.size(); }
  TEDBParamValue &operator[](std::size_t i) { return *items_[i]; }
  const TEDBParamValue &operator[](std::size_t i) const { return *items_[i]; }
  TEDBParamValue &Add();
  void Clear() { items_.clear(); }

  // Module side: the input buffer in, the output buffer out.
  void Load(TEDBMemoryStream &stream);
  void SaveOutputParams(TEDBMemoryStream &stream) const;
  // Host side: the input buffer out, the output buffer in.
  void Save(TEDBMemoryStream &stream) const;
  void LoadOutputParams(TEDBMemoryStream &stream);

 private:
  int32_t characterSet_;
  std::vector<std::unique_ptr<TEDBParamValue>> items_;
};

}  // namespace pw::module
