// Bounded readers and writers of big-endian wire fields. A ByteReader walks
// a span front to back and refuses every read that would pass its end; a
// ByteWriter fills a caller's buffer and refuses every write that would not
// fit. Both fail for good at the first refusal, so a parser or builder can
// make all its reads or writes and test once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace model {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) noexcept : data_(data) {}

  // The next field, big-endian. 0 (and nothing consumed) when fewer bytes
  // are left than the field needs, or after an earlier failure.
  std::uint8_t u8() { return static_cast<std::uint8_t>(uint(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(uint(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
  std::uint64_t u64() { return uint(8); }
  // An unsigned number of `width` bytes (1 to 8); 0 for another width.
  std::uint64_t uint(std::size_t width);

  // The next `n` bytes, in place; empty when fewer are left.
  std::span<const std::uint8_t> bytes(std::size_t n);
  // Steps over `n` bytes; fails when fewer are left.
  void skip(std::size_t n);
  // Moves to `offset` from the start; fails when it lies past the end.
  void seek(std::size_t offset);
  // Ends the data `n` bytes after the current position, so later reads stay
  // inside a length the message declares; fails when fewer are left.
  void limit(std::size_t n);

  bool ok() const noexcept { return ok_; }
  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return data_.size() - pos_; }
  // The bytes not read yet (empty after a failure).
  std::span<const std::uint8_t> rest() const noexcept;

 private:
  bool take(std::size_t n);

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::uint8_t> buffer) noexcept : buffer_(buffer) {}

  // Appends a field, big-endian; nothing is written when it does not fit,
  // or after an earlier failure.
  void u8(std::uint8_t v);
  void be16(std::uint16_t v);
  void be32(std::uint32_t v);
  void bytes(std::span<const std::uint8_t> b);
  void text(std::string_view s);
  void zeros(std::size_t n);
  // Overwrites two already written bytes at `offset` (a length or a count
  // known only at the end); fails when they were not written yet.
  void patch16(std::size_t offset, std::uint16_t v);

  bool ok() const noexcept { return ok_; }
  std::size_t size() const noexcept { return pos_; }
  // The bytes written so far.
  std::span<const std::uint8_t> written() const noexcept { return buffer_.first(pos_); }

 private:
  std::uint8_t* room(std::size_t n);

  std::span<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace model
