// Reads a fuzzer's input as a stream of small values. Past the end every
// read gives zeros, so a target never needs to check the length itself.
#ifndef QVNT_FUZZ_FUZZ_INPUT_H_
#define QVNT_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvfuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return offset_ >= size_; }

  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  // Little-endian; the low byte is read first.
  uint16_t U16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | (static_cast<uint32_t>(U16()) << 16);
  }

  // Copies up to `length` bytes of input to `out` and zero-fills the rest.
  void Bytes(uint8_t* out, size_t length) {
    const size_t available = offset_ < size_ ? size_ - offset_ : 0;
    const size_t taken = length < available ? length : available;
    if (taken > 0) std::memcpy(out, data_ + offset_, taken);
    if (taken < length) std::memset(out + taken, 0, length - taken);
    offset_ += taken;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace qvfuzz

#endif  // QVNT_FUZZ_FUZZ_INPUT_H_
