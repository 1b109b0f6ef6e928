// Big-endian fields of ruvo's wire formats (Dante control messages, mDNS).
// ruvo builds on its own, so it keeps this small reader and writer itself.
#ifndef RUVO_BYTES_H
#define RUVO_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ruvo {

// Unchecked loads, for offsets the caller has checked against the size.
inline std::uint16_t be16_at(const std::uint8_t* data, std::size_t offset) {
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

inline std::uint32_t be32_at(const std::uint8_t* data, std::size_t offset) {
  return (static_cast<std::uint32_t>(be16_at(data, offset)) << 16) | be16_at(data, offset + 2);
}

// Reads fields front to back; a read that would pass the end gives 0 and
// fails the reader for good.
class byte_reader {
 public:
  byte_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(data == nullptr ? 0 : size) {}

  std::uint8_t u8() { return take(1) ? data_[pos_++] : 0; }
  std::uint16_t u16() {
    if (!take(2)) return 0;
    pos_ += 2;
    return be16_at(data_, pos_ - 2);
  }
  std::uint32_t u32() {
    if (!take(4)) return 0;
    pos_ += 4;
    return be32_at(data_, pos_ - 4);
  }
  void skip(std::size_t n) {
    if (take(n)) pos_ += n;
  }
  void seek(std::size_t offset) {
    if (ok_ && offset <= size_)
      pos_ = offset;
    else
      ok_ = false;
  }

  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return size_ - pos_; }

 private:
  bool take(std::size_t n) {
    if (ok_ && size_ - pos_ >= n) return true;
    ok_ = false;
    return false;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Append a value in big-endian order to a byte vector.
inline void push_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
inline void push_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  push_be16(out, static_cast<std::uint16_t>(v >> 16));
  push_be16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}

// Appends fields to a growing message; patch16 fills in a length or count
// once the rest is written.
class byte_writer {
 public:
  explicit byte_writer(std::vector<std::uint8_t>& out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void be16(std::uint16_t v) { push_be16(out_, v); }
  void be32(std::uint32_t v) { push_be32(out_, v); }
  // Overwrites two written bytes; ignored when they were not written yet.
  void patch16(std::size_t offset, std::uint16_t v) {
    if (offset > out_.size() || out_.size() - offset < 2) return;
    out_[offset] = static_cast<std::uint8_t>(v >> 8);
    out_[offset + 1] = static_cast<std::uint8_t>(v & 0xFF);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace ruvo

#endif
