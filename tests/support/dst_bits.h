// Hand-built DST frames for the decoder's tests: bits written MSB first, the
// frame padded to its byte length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DstBits {
public:
    // Appends `bits` bits of value, most significant first.
    DstBits& put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
            bits_.push_back(static_cast<uint8_t>((value >> i) & 1u));
        return *this;
    }
    // Appends a string of '0'/'1' (other characters are spacing).
    DstBits& put(const std::string& s)
    {
        for (char c : s)
            if (c == '0' || c == '1')
                bits_.push_back(static_cast<uint8_t>(c - '0'));
        return *this;
    }
    size_t size() const { return bits_.size(); }
    // The frame: the bits, then zero bits up to `bytes` (at least the bits' bytes).
    std::vector<uint8_t> frame(size_t bytes = 0) const
    {
        size_t n = (bits_.size() + 7) / 8;
        if (bytes > n)
            n = bytes;
        std::vector<uint8_t> out(n, 0);
        for (size_t i = 0; i < bits_.size(); ++i)
            out[i / 8] |= static_cast<uint8_t>(bits_[i] << (7 - i % 8));
        return out;
    }

private:
    std::vector<uint8_t> bits_;
};
