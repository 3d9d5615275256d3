// The adapter's state kept aside and put back: a program that hands the screen to another one for a
// while keeps its display memory, registers and mode in a file and restores them afterwards; while
// the other one runs, its screen is shown from the frames it sends.
//
// The state's bytes: "VGAS", the mode, the sequencer and graphics controller indexes and registers,
// the latches (4 bytes), then the 65536 plane words (4 bytes each, plane p in byte p), little-endian.
#include <cstring>

#include "platform/vga/adapter.h"
#include "platform/vga/vga.h"

namespace vga {
namespace {

constexpr char kMagic[4] = {'V', 'G', 'A', 'S'};
constexpr std::size_t kHeaderBytes = 4 + 1 + 1 + 8 + 1 + 16 + 4;
constexpr std::size_t kStateBytes = kHeaderBytes + 4 * 0x10000;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint32_t Get32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> SaveState() {
    const detail::Adapter& a = detail::adapter;
    std::vector<std::uint8_t> out(kMagic, kMagic + 4);
    out.reserve(kStateBytes);
    out.push_back(a.mode);
    out.push_back(a.sequencerIndex);
    out.insert(out.end(), a.sequencer.begin(), a.sequencer.end());
    out.push_back(a.graphicsIndex);
    out.insert(out.end(), a.graphics.begin(), a.graphics.end());
    Put32(out, a.latches);
    for (const std::uint32_t word : a.planes) {
        Put32(out, word);
    }
    return out;
}

bool RestoreState(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != kStateBytes || std::memcmp(bytes.data(), kMagic, 4) != 0) {
        return false;
    }
    const std::uint8_t* at = bytes.data() + 4;
    SetMode(static_cast<std::uint8_t>(*at++ | 0x80));  // the BIOS data area learns the mode again
    detail::Adapter& a = detail::adapter;
    a.sequencerIndex = *at++;
    std::memcpy(a.sequencer.data(), at, a.sequencer.size());
    at += a.sequencer.size();
    a.graphicsIndex = *at++;
    std::memcpy(a.graphics.data(), at, a.graphics.size());
    at += a.graphics.size();
    a.latches = Get32(at);
    at += 4;
    for (std::uint32_t& word : a.planes) {
        word = Get32(at);
        at += 4;
    }
    detail::DecodeRegisters();
    ++a.changes;
    return true;
}

void ShowFrame(const Frame& frame, bool graphics) {
    detail::Adapter& a = detail::adapter;
    if (!graphics) {
        if (a.mode != 3) {
            SetMode(kModeText);
        }
        return;
    }
    if (a.mode != 18) {
        SetMode(kModeGraphics);
    }
    const std::uint8_t* pixel = frame.data();
    for (int offset = 0; offset < kWidth / 8 * kHeight; ++offset) {
        std::uint32_t word = 0;
        for (int bit = 7; bit >= 0; --bit) {
            const std::uint32_t colour = *pixel++ & 0x0F;
            word |= ((colour & 1) | (colour & 2) << 7 | (colour & 4) << 14 | (colour & 8) << 21) << bit;
        }
        a.planes[static_cast<std::size_t>(offset)] = word;
    }
    ++a.changes;
}

}  // namespace vga
