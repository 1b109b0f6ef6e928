/*
 * Implements the bounds checks behind the big-endian reader and writer. Consuming reads pass
 * through take and appends through room, which clear ok_ when the bytes are not there; from then
 * on both refuse, so one test of ok() after a whole run of calls is enough. A refused call leaves
 * the position where it was.
 */
#include "model/bytes.h"

#include <algorithm>

namespace model {

// Only checks; the caller moves pos_ after using the bytes. pos_ never passes data_.size(), which
// keeps remaining() from wrapping.
bool ByteReader::take(std::size_t n) {
  if (!ok_ || remaining() < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint64_t ByteReader::uint(std::size_t width) {
  if (width == 0 || width > 8) {
    ok_ = false;
    return 0;
  }
  if (!take(width)) return 0;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | data_[pos_ + i];
  pos_ += width;
  return v;
}

std::span<const std::uint8_t> ByteReader::bytes(std::size_t n) {
  if (!take(n)) return {};
  const auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

void ByteReader::skip(std::size_t n) {
  if (take(n)) pos_ += n;
}

void ByteReader::seek(std::size_t offset) {
  if (!ok_ || offset > data_.size()) {
    ok_ = false;
    return;
  }
  pos_ = offset;
}

void ByteReader::limit(std::size_t n) {
  // Cuts only the tail, so positions and seek offsets still count from the original start: at
  // position 4, limit(6) leaves 10 bytes in all.
  if (take(n)) data_ = data_.first(pos_ + n);
}

std::span<const std::uint8_t> ByteReader::rest() const noexcept {
  if (!ok_) return {};
  return data_.subspan(pos_);
}

std::uint8_t* ByteWriter::room(std::size_t n) {
  if (!ok_ || buffer_.size() - pos_ < n) {
    ok_ = false;
    return nullptr;
  }
  std::uint8_t* at = buffer_.data() + pos_;
  pos_ += n;
  return at;
}

void ByteWriter::u8(std::uint8_t v) {
  if (auto* p = room(1)) p[0] = v;
}

void ByteWriter::be16(std::uint16_t v) {
  if (auto* p = room(2)) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
  }
}

void ByteWriter::be32(std::uint32_t v) {
  if (auto* p = room(4)) {
    for (std::size_t i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
}

void ByteWriter::bytes(std::span<const std::uint8_t> b) {
  if (auto* p = room(b.size())) std::copy(b.begin(), b.end(), p);
}

void ByteWriter::text(std::string_view s) {
  if (auto* p = room(s.size()))
    std::transform(s.begin(), s.end(), p, [](char c) { return static_cast<std::uint8_t>(c); });
}

void ByteWriter::zeros(std::size_t n) {
  if (auto* p = room(n)) std::fill_n(p, n, std::uint8_t{0});
}

void ByteWriter::patch16(std::size_t offset, std::uint16_t v) {
  // The order matters: once offset <= pos_ is known, the subtraction cannot wrap. With 4 bytes
  // written, offset 2 is the last accepted.
  if (!ok_ || offset > pos_ || pos_ - offset < 2) {
    ok_ = false;
    return;
  }
  buffer_[offset] = static_cast<std::uint8_t>(v >> 8);
  buffer_[offset + 1] = static_cast<std::uint8_t>(v);
}

}  // namespace model
