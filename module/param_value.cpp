/*
 * Holds one decoded parameter entry and the list that reads and writes such entries. SetTypeInfo
 * fixes the declared type, and the setters enforce the declared length and scale. Load and Save
 * read and write the fields in one order, type header first, then a null flag and the data. The
 * list reads and writes whole buffers with type headers, or only the entries sent back to the
 * output, without them.
 */
#include "module/param_value.h"

#include <algorithm>
#include <cmath>

#include "module/edb_error.h"
#include "platform/codepage/codepage.h"
#include "platform/codepage/utf.h"

namespace pw::module {

using namespace datatype;

namespace {

int64_t RoundCurrencyToScale(int64_t scaled, int32_t scale) {
  // Values are scaled by 10000, so scale s keeps s decimals. With scale 2, unit is 100: 12345
  // becomes 12300, 12355 becomes 12400 and −12355 becomes −12400.
  if (scale >= 4) return scaled;
  int64_t unit = 1;
  for (int i = scale; i < 4; ++i) unit *= 10;
  const int64_t remainder = scaled % unit;
  int64_t rounded = scaled - remainder;
  if (2 * std::llabs(remainder) >= unit) rounded += scaled < 0 ? -unit : unit;  // half away from zero
  return rounded;
}

std::string_view TrimTrailingSpaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

bool TEDBParamValue::IsClob() const { return dataType_ == kLob && subType_ == kSubClob; }

void TEDBParamValue::SetTypeInfo(int32_t dataType, int32_t subType, int32_t length, int32_t scale,
                                 int32_t collation) {
  dataType_ = dataType;
  subType_ = subType;
  const bool sized = dataType == kText || dataType == kByteString || dataType == kLob;
  length_ = sized ? std::max(length, 0) : 0;
  // Clamping keeps scale between 0 and 4, so RoundCurrencyToScale multiplies at most four times.
  scale_ = dataType == kDecimal ? std::clamp(scale, 0, 4) : 0;
  // Only text and CLOB keep a collation, and the code page is derived from it.
  collation_ = (dataType == kText || (dataType == kLob && subType == kSubClob)) ? collation : 0;
  codePage_ = codepage::OfCollation(collation_);
}

void TEDBParamValue::SetNull() {
  null_ = true;
  // Clears every store, so no earlier value survives in a null entry.
  chars_.clear();
  whole_ = 0;
  real_ = 0;
  boolean_ = false;
}

// The cap guards only the padding: what the value holds is never cut by it.
std::size_t TEDBParamValue::PaddedWidth(std::size_t kept) const {
  return std::max(kept, std::min<std::size_t>(static_cast<std::size_t>(length_), paddingLimit_));
}

void TEDBParamValue::SetText(std::string utf8) {
  // A length of 0 sets no limit. Lengths count UTF-16 code units.
  if (dataType_ == kText && length_ > 0) {
    // A fixed-length value is cut to the declared length without error, then padded with blanks.
    if (IsFixedLength()) {
      utf8 = std::string(text::Utf16Prefix(utf8, length_));
      const std::size_t kept = text::Utf16Length(utf8);
      utf8.append(PaddedWidth(kept) - kept, ' ');
    } else {
      // Trailing blanks do not count toward the limit: with length 5, "abc   " is accepted and
      // stored as "abc  ".
      if (text::Utf16Length(TrimTrailingSpaces(utf8)) > static_cast<std::size_t>(length_))
        throw TruncationError(name_, utf8);
      utf8 = std::string(text::Utf16Prefix(utf8, length_));
    }
  }
  chars_ = std::move(utf8);
  null_ = false;
}

void TEDBParamValue::SetBytes(std::string bytes) {
  if (dataType_ == kByteString && length_ > 0) {
    // Fixed-length bytes are cut without error and padded with zero bytes. Variable-length bytes
    // that are too long raise an error, because bytes have no blanks to trim.
    if (IsFixedLength()) {
      if (bytes.size() > static_cast<std::size_t>(length_)) bytes.resize(length_);
      bytes.resize(PaddedWidth(bytes.size()), '\0');
    } else if (bytes.size() > static_cast<std::size_t>(length_)) {
      throw TruncationError(name_, bytes);
    }
  }
  chars_ = std::move(bytes);
  null_ = false;
}

void TEDBParamValue::SetWhole(int64_t value) {
  // Decimal values are rounded to the entry's scale here, whichever path set them.
  whole_ = dataType_ == kDecimal ? RoundCurrencyToScale(value, scale_) : value;
  null_ = false;
}

void TEDBParamValue::SetReal(double value) {
  real_ = value;
  null_ = false;
}

void TEDBParamValue::SetBoolean(bool value) {
  boolean_ = value;
  null_ = false;
}

void TEDBParamValue::Load(TEDBMemoryStream &stream, bool loadTypeInfo) {
  if (loadTypeInfo) {
    // The header is read in the same order Save writes it. The name is always read with code page
    // 0.
    paramType_ = stream.ReadInteger();
    name_ = stream.ReadString(0);
    const int32_t dataType = stream.ReadInteger();
    const int32_t subType = stream.ReadInteger();
    const int32_t length = stream.ReadInteger();
    const int32_t scale = stream.ReadInteger();
    const int32_t collation = stream.ReadInteger();
    SetTypeInfo(dataType, subType, length, scale, collation);
    // A fixed-length value is padded to its declared length; a malformed
    // buffer could declare 2 GiB and have us allocate it, so padding never
    // goes beyond the size of the buffer that declared it.
    paddingLimit_ = stream.Size();
  }
  // SetNull runs before the null flag is read, so a null entry never keeps data from an earlier
  // load.
  SetNull();
  if (!stream.ReadBoolean()) LoadData(stream);
}

void TEDBParamValue::LoadData(TEDBMemoryStream &stream) {
  switch (dataType_) {
    case kText: SetText(stream.ReadString(codePage_)); break;
    case kByteString: SetBytes(stream.ReadBytes()); break;
    case kLob: {
      // A 32-bit length comes first. ReadRaw cuts it to the bytes left and reads a negative length
      // as no bytes.
      std::string raw = stream.ReadRaw(stream.ReadInteger());
      if (IsClob()) SetText(DecodeText(raw, characterSet_, codePage_));
      else SetBytes(std::move(raw));
      break;
    }
    case kBoolean: SetBoolean(stream.ReadBoolean()); break;
    case kSmallInt: SetWhole(stream.ReadSmallInt()); break;
    // Dates and times travel as 32-bit values, and timestamps as 64-bit milliseconds.
    case kInteger: case kDate: case kTime: case kYearMonthInterval: SetWhole(stream.ReadInteger()); break;
    case kBigInt: case kTimestamp: case kDayTimeInterval: SetWhole(stream.ReadLargeInt()); break;
    case kFloat: SetReal(stream.ReadDouble()); break;
    case kDecimal: SetWhole(stream.ReadCurrency()); break;
    default: null_ = false; break;  // unknown types carry no data
  }
}

std::string TEDBParamValue::ClobWire() const {
  std::string wire = EncodeText(chars_, characterSet_, codePage_);
  // Under ANSI a CLOB holds as many bytes as its text has UTF-16 code units.
  if (characterSet_ != kCharacterSetUnicode) wire.resize(text::Utf16Length(chars_), ' ');
  return wire;
}

void TEDBParamValue::Save(TEDBMemoryStream &stream, bool saveTypeInfo) const {
  if (saveTypeInfo) {
    stream.WriteInteger(paramType_);
    stream.WriteString(name_, 0);
    stream.WriteInteger(dataType_);
    stream.WriteInteger(subType_);
    stream.WriteInteger(length_);
    stream.WriteInteger(scale_);
    stream.WriteInteger(collation_);
  }
  // The flag comes before the data and is true for null, which is the form Load reads.
  stream.WriteBoolean(null_);
  if (!null_) SaveData(stream);
}

void TEDBParamValue::SaveData(TEDBMemoryStream &stream) const {
  switch (dataType_) {
    case kText: stream.WriteString(chars_, codePage_); break;
    case kByteString: stream.WriteBytes(chars_); break;
    case kLob: {
      const std::string wire = IsClob() ? ClobWire() : chars_;
      // The LOB length goes out as a 32-bit prefix ahead of the raw bytes.
      stream.WriteInteger(static_cast<int32_t>(wire.size()));
      stream.WriteRaw(wire);
      break;
    }
    case kBoolean: stream.WriteBoolean(boolean_); break;
    // The casts narrow back to the width LoadData reads for each type.
    case kSmallInt: stream.WriteSmallInt(static_cast<int16_t>(whole_)); break;
    case kInteger: case kDate: case kTime: case kYearMonthInterval:
      stream.WriteInteger(static_cast<int32_t>(whole_));
      break;
    case kBigInt: case kTimestamp: case kDayTimeInterval: stream.WriteLargeInt(whole_); break;
    case kFloat: stream.WriteDouble(real_); break;
    case kDecimal: stream.WriteCurrency(whole_); break;
    default: break;
  }
}

TEDBParamValue &TEDBParamValues::Add() {
  // Each new entry gets the list's character set.
  items_.push_back(std::make_unique<TEDBParamValue>(characterSet_));
  return *items_.back();
}

void TEDBParamValues::Load(TEDBMemoryStream &stream) {
  const int32_t count = std::max(stream.ReadInteger(), 0);
  // Every entry takes at least one byte, so a count beyond the bytes left is
  // a lie: never let it size our list.
  const auto remaining = static_cast<int64_t>(stream.Remaining());
  // With a count of 1000 and 40 bytes left, at most 40 entries are made.
  const auto entries = static_cast<std::size_t>(std::min<int64_t>(count, remaining));
  // Existing entries are reused, and only the surplus is dropped or the shortfall added before
  // every entry loads with its header.
  if (items_.size() > entries) items_.resize(entries);
  while (items_.size() < entries) Add();
  for (auto &item : items_) item->Load(stream, true);
}

void TEDBParamValues::SaveOutputParams(TEDBMemoryStream &stream) const {
  for (const auto &item : items_)
    if (IsWrittenToOutput(item->ParamTypeCode())) item->Save(stream, false);
}

void TEDBParamValues::Save(TEDBMemoryStream &stream) const {
  stream.WriteInteger(static_cast<int32_t>(items_.size()));
  for (const auto &item : items_) item->Save(stream, true);
}

void TEDBParamValues::LoadOutputParams(TEDBMemoryStream &stream) {
  for (auto &item : items_)
    if (IsWrittenToOutput(item->ParamTypeCode())) item->Load(stream, false);
}

}  // namespace pw::module
