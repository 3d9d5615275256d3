// Little-endian byte streams of the library's own files: the library files and the screen images
// of SAVE. A reader that runs past its data, or meets a length it cannot hold, stops being Ok and
// gives zeros and empty values from then on, so a damaged file is refused as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hs {

class ByteWriter {
  public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v & 0xFF));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void I16(int v) { U16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v & 0xFFFF));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    // A text with a 16-bit length.
    void Str(const std::string& s) {
        U16(static_cast<std::uint16_t>(s.size()));
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    // Bytes with a 32-bit length.
    template <typename Container>
    void Bytes(const Container& b) {
        U32(static_cast<std::uint32_t>(b.size()));
        bytes_.insert(bytes_.end(), b.begin(), b.end());
    }
    void Raw(const char* text, std::size_t n) { bytes_.insert(bytes_.end(), text, text + n); }
    std::vector<std::uint8_t>& Out() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Ok() const { return ok_; }
    bool AtEnd() const { return pos_ == size_; }
    void Fail() { ok_ = false; }
    std::uint8_t U8() {
        if (!ok_ || pos_ + 1 > size_) {
            ok_ = false;
            return 0;
        }
        return data_[pos_++];
    }
    std::uint16_t U16() {
        std::uint16_t lo = U8();
        return static_cast<std::uint16_t>(lo | (U8() << 8));
    }
    int I16() { return static_cast<std::int16_t>(U16()); }
    std::uint32_t U32() {
        std::uint32_t lo = U16();
        return lo | (static_cast<std::uint32_t>(U16()) << 16);
    }
    // A text with a 16-bit length.
    std::string Str() {
        std::size_t n = U16();
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    // Bytes with a 32-bit length of at most `limit`.
    std::vector<std::uint8_t> Bytes(std::size_t limit = SIZE_MAX) {
        std::size_t n = U32();
        if (!ok_ || n > limit || n > size_ - pos_) {
            ok_ = false;
            return {};
        }
        std::vector<std::uint8_t> b(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return b;
    }
    // A count of records that must each take at least `minBytes` of what is left.
    std::size_t Count(std::size_t minBytes) {
        std::size_t n = U16();
        if (ok_ && n * minBytes > size_ - pos_) {
            ok_ = false;
        }
        return ok_ ? n : 0;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace hs
