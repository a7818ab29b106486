/*
 * Reads and writes the host's parameter buffer. Numbers are copied raw, strings go as an int32
 * unit count followed by ANSI bytes or UTF-16 units, and byte blobs go as an int32 byte count
 * followed by the bytes. Reads never pass the end; writes overwrite at the position and grow the
 * buffer.
 */
#include "module/memory_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/codepage/codepage.h"
#include "platform/codepage/utf.h"

namespace pw::module {

// Numbers are copied in native order, so the format holds only on little-endian machines.
static_assert(std::endian::native == std::endian::little, "the buffer format is little-endian");

std::string EncodeText(std::string_view utf8, int32_t characterSet, int codePage) {
  if (characterSet != kCharacterSetUnicode) return codepage::FromUtf8(utf8, codePage);
  const std::u16string units = text::Utf8ToUtf16(utf8);
  return {reinterpret_cast<const char *>(units.data()), units.size() * 2};
}

std::string DecodeText(std::string_view wire, int32_t characterSet, int codePage) {
  if (characterSet != kCharacterSetUnicode) return codepage::ToUtf8(wire, codePage);
  // An odd trailing byte is dropped, because only whole 2-byte units are copied.
  std::u16string units(wire.size() / 2, u'\0');
  std::memcpy(units.data(), wire.data(), units.size() * 2);
  return text::Utf16ToUtf8(units);
}

void TEDBMemoryStream::SetSize(std::size_t size) {
  bytes_.resize(size);
  // Shrinking below the position pulls the position back to the new end.
  position_ = std::min(position_, size);
}

void TEDBMemoryStream::Assign(const void *data, std::size_t length) {
  bytes_.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
  position_ = 0;
}

template <typename T>
T TEDBMemoryStream::ReadLittleEndian() {
  T value{};
  const std::size_t n = std::min(sizeof(T), Remaining());
  // For example, with 2 bytes left for an int32, both are consumed and 0 is returned.
  if (n < sizeof(T)) {  // a short read is all zero, never a partial number
    position_ += n;
    return T{};
  }
  std::memcpy(&value, bytes_.data() + position_, sizeof(T));
  position_ += sizeof(T);
  return value;
}

template <typename T>
void TEDBMemoryStream::WriteLittleEndian(T value) {
  WriteRaw({reinterpret_cast<const char *>(&value), sizeof(T)});
}

int32_t TEDBMemoryStream::ReadInteger() { return ReadLittleEndian<int32_t>(); }
int16_t TEDBMemoryStream::ReadSmallInt() { return ReadLittleEndian<int16_t>(); }
int64_t TEDBMemoryStream::ReadLargeInt() { return ReadLittleEndian<int64_t>(); }
double TEDBMemoryStream::ReadDouble() { return ReadLittleEndian<double>(); }
bool TEDBMemoryStream::ReadBoolean() { return ReadLittleEndian<uint8_t>() != 0; }

std::string TEDBMemoryStream::ReadRaw(int64_t count) {
  // A negative count reads nothing, and a count past the end reads what remains.
  const auto n = static_cast<std::size_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(Remaining())));
  std::string out(reinterpret_cast<const char *>(bytes_.data() + position_), n);
  position_ += n;
  return out;
}

std::string TEDBMemoryStream::ReadString(int codePage) {
  const int64_t count = ReadInteger();
  const int64_t width = characterSet_ == kCharacterSetUnicode ? 2 : 1;
  // The count is in characters of the set, so 3 under Unicode reads 6 bytes; a half unit left by a
  // short buffer is cut off.
  std::string wire = ReadRaw(std::max<int64_t>(count, 0) * width);
  wire.resize(wire.size() - wire.size() % width);
  return DecodeText(wire, characterSet_, codePage);
}

std::string TEDBMemoryStream::ReadBytes() { return ReadRaw(ReadInteger()); }

void TEDBMemoryStream::WriteInteger(int32_t value) { WriteLittleEndian(value); }
void TEDBMemoryStream::WriteSmallInt(int16_t value) { WriteLittleEndian(value); }
void TEDBMemoryStream::WriteLargeInt(int64_t value) { WriteLittleEndian(value); }
void TEDBMemoryStream::WriteDouble(double value) { WriteLittleEndian(value); }
void TEDBMemoryStream::WriteBoolean(bool value) { WriteLittleEndian<uint8_t>(value ? 1 : 0); }

void TEDBMemoryStream::WriteString(std::string_view utf8, int codePage) {
  const std::string wire = EncodeText(utf8, characterSet_, codePage);
  const std::size_t width = characterSet_ == kCharacterSetUnicode ? 2 : 1;
  // The count is in units, for example 5 UTF-16 units rather than 10 bytes, which is what
  // ReadString expects.
  WriteInteger(static_cast<int32_t>(wire.size() / width));
  WriteRaw(wire);
}

void TEDBMemoryStream::WriteBytes(std::string_view bytes) {
  WriteInteger(static_cast<int32_t>(bytes.size()));
  WriteRaw(bytes);
}

void TEDBMemoryStream::WriteRaw(std::string_view bytes) {
  // Writing before the end overwrites existing bytes; the buffer grows only past its end.
  if (position_ + bytes.size() > bytes_.size()) bytes_.resize(position_ + bytes.size());
  std::memcpy(bytes_.data() + position_, bytes.data(), bytes.size());
  position_ += bytes.size();
}

}  // namespace pw::module
