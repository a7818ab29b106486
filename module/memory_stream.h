// TEDBMemoryStream: the growable byte buffer behind a parameter buffer, with a
// read/write position and the primitive encodings of the buffer format.
//
// Reads never fail and never read past the end: a number past the end reads
// as 0, a Boolean as false, a String or Bytes as empty; a count larger than
// the bytes left is cut to the bytes left and a negative count reads as 0, so
// no count in a buffer can make us allocate more than the buffer holds.
// Text is UTF-8 on our side; on the wire it is 8-bit text in a code page
// (character set 0, ANSI) or UTF-16LE (character set 1, UNICODE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pw::module {

inline constexpr int32_t kCharacterSetAnsi = 0;
inline constexpr int32_t kCharacterSetUnicode = 1;

class TEDBMemoryStream {
 public:
  explicit TEDBMemoryStream(int32_t characterSet) : characterSet_(characterSet) {}

  int32_t CharacterSet() const { return characterSet_; }
  std::size_t Size() const { return bytes_.size(); }
  void SetSize(std::size_t size);
  std::size_t Position() const { return position_; }
  void SetPosition(std::size_t position) { position_ = position; }
  const uint8_t *Data() const { return bytes_.data(); }
  void Assign(const void *data, std::size_t length);
  std::size_t Remaining() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }

  int32_t ReadInteger();
  int16_t ReadSmallInt();
  int64_t ReadLargeInt();
  double ReadDouble();
  int64_t ReadCurrency() { return ReadLargeInt(); }
  bool ReadBoolean();
  // A counted text in `codePage` (ANSI) or UTF-16LE (UNICODE), as UTF-8.
  std::string ReadString(int codePage);
  // A counted run of raw bytes.
  std::string ReadBytes();
  // `count` raw bytes (cut to what is left).
  std::string ReadRaw(int64_t count);

  void WriteInteger(int32_t value);
  void WriteSmallInt(int16_t value);
  void WriteLargeInt(int64_t value);
  void WriteDouble(double value);
  void WriteCurrency(int64_t scaled) { WriteLargeInt(scaled); }
  void WriteBoolean(bool value);
  void WriteString(std::string_view utf8, int codePage);
  void WriteBytes(std::string_view bytes);
  void WriteRaw(std::string_view bytes);

 private:
  template <typename T>
  T ReadLittleEndian();
  template <typename T>
  void WriteLittleEndian(T value);

  int32_t characterSet_;
  std::vector<uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Text <-> wire form for a character set (used for strings and CLOB data).
std::string EncodeText(std::string_view utf8, int32_t characterSet, int codePage);
std::string DecodeText(std::string_view wire, int32_t characterSet, int codePage);

}  // namespace pw::module
