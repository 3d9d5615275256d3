// Display memory at A000:0000 and the path of every byte through the graphics controller.
//
// Reading a byte loads all four latches with the planes' bytes at that offset, then answers with
// the plane chosen by the read map select (read mode 0), or with a bit per pixel that is set where
// the pixel's colour matches the colour compare register in the planes the colour don't care
// register keeps (read mode 1).
//
// Writing a byte makes one byte for each plane, by the write mode:
//   0: the byte rotated right by the rotate count; planes enabled in enable set/reset take all ones
//      or all zeros from their set/reset bit instead; then the function (replace, AND, OR, XOR with
//      the latches); then the bit mask chooses per bit between that result and the latches.
//   1: the latches themselves (a copy of the byte last read).
//   2: the low four bits of the byte, each widened to a whole plane byte, then function and bit
//      mask as in mode 0.
//   3: the set/reset colour through the function; the bit mask ANDed with the rotated byte chooses
//      per bit between it and the latches.
// A string move or store into display memory (REP MOVSB, REP STOSB) is that write byte after byte.
// The sequencer's map mask then decides which planes take their byte; the others keep theirs.
// Offsets wrap at 64 KB, like a 16-bit offset in segment A000h.
#include <array>
#include <cstring>

#include "platform/vga/adapter.h"
#include "platform/vga/vga.h"

namespace vga {
namespace {

using detail::Adapter;

inline std::uint8_t RotateRight(std::uint8_t value, unsigned count) {
    return static_cast<std::uint8_t>((value >> count) | (value << ((8 - count) & 7)));
}

inline std::uint32_t ApplyFunction(const Adapter& a, std::uint32_t data) {
    switch (a.function) {
        case 1:
            return data & a.latches;
        case 2:
            return data | a.latches;
        case 3:
            return data ^ a.latches;
        default:
            return data;
    }
}

inline std::uint32_t Masked(const Adapter& a, std::uint32_t data, std::uint32_t mask) {
    return (data & mask) | (a.latches & ~mask);
}

// The four plane bytes that a write of `value` makes, before the map mask.
inline std::uint32_t WriteResult(const Adapter& a, std::uint8_t value) {
    switch (a.writeMode) {
        case 0: {
            std::uint32_t data = detail::Replicate(RotateRight(value, a.rotateCount));
            data = (data & ~a.enableSetReset) | (a.setReset & a.enableSetReset);
            return Masked(a, ApplyFunction(a, data), a.bitMask);
        }
        case 1:
            return a.latches;
        case 2:
            return Masked(a, ApplyFunction(a, detail::ExpandPlanes(value & 0x0F)), a.bitMask);
        default: {
            std::uint32_t mask = detail::Replicate(RotateRight(value, a.rotateCount)) & a.bitMask;
            return Masked(a, ApplyFunction(a, a.setReset), mask);
        }
    }
}

// The planes of one byte take the result where the map mask lets them.
inline void Store(Adapter& a, std::uint32_t offset, std::uint32_t result) {
    std::uint32_t& cell = a.planes[offset & 0xFFFF];
    const std::uint32_t updated = (cell & ~a.mapMask) | (result & a.mapMask);
    if (updated != cell) {
        cell = updated;
        ++a.changes;
    }
}

// Write mode 0 that passes the byte on unchanged: no rotation, no set/reset, replace, every bit.
bool PlainWrites(const Adapter& a) {
    return a.writeMode == 0 && a.rotateCount == 0 && a.enableSetReset == 0 && a.function == 0 &&
           a.bitMask == 0xFFFFFFFFu;
}

}  // namespace

std::uint8_t ReadMemory(std::uint32_t offset) {
    Adapter& a = detail::adapter;
    a.latches = a.planes[offset & 0xFFFF];
    if (!a.readMode1) {
        return static_cast<std::uint8_t>(a.latches >> a.readPlaneShift);
    }
    std::uint32_t differ = (a.latches ^ a.colourCompare) & a.colourCare;
    std::uint32_t any = differ | (differ >> 8) | (differ >> 16) | (differ >> 24);
    return static_cast<std::uint8_t>(~any);
}

void WriteMemory(std::uint32_t offset, std::uint8_t value) {
    Adapter& a = detail::adapter;
    Store(a, offset, WriteResult(a, value));
}

void WriteMemoryString(std::uint32_t offset, const std::uint8_t* values, std::uint32_t count) {
    Adapter& a = detail::adapter;
    if (PlainWrites(a)) {
        for (std::uint32_t i = 0; i < count; ++i) {
            Store(a, offset + i, detail::Replicate(values[i]));
        }
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        Store(a, offset + i, WriteResult(a, values[i]));
    }
}

void FillMemory(std::uint32_t offset, std::uint8_t value, std::uint32_t count) {
    Adapter& a = detail::adapter;
    // Writes change neither the registers nor the latches: every byte gets the same planes.
    const std::uint32_t result = WriteResult(a, value);
    for (std::uint32_t i = 0; i < count; ++i) {
        Store(a, offset + i, result);
    }
}

namespace {

// The eight pixels of one plane byte as eight bytes of 0 or 1 in the order they lie in memory, the
// leftmost pixel (bit 7) first: a cell's four planes then make its eight colours with three shifts
// and three ORs, no lane carrying into the next.
struct PixelLanes {
    std::array<std::uint64_t, 256> of{};
    PixelLanes() {
        for (int byte = 0; byte < 256; ++byte) {
            std::uint8_t lanes[8];
            for (int pixel = 0; pixel < 8; ++pixel) {
                lanes[pixel] = static_cast<std::uint8_t>(byte >> (7 - pixel) & 1);
            }
            std::memcpy(&of[static_cast<std::size_t>(byte)], lanes, sizeof lanes);
        }
    }
};

}  // namespace

void ReadFrame(Frame& frame) {
    const Adapter& a = detail::adapter;
    if (!InGraphicsMode()) {
        frame.fill(0);
        return;
    }
    static const PixelLanes lanes;
    std::uint8_t* pixel = frame.data();
    for (int offset = 0; offset < kWidth / 8 * kHeight; ++offset, pixel += 8) {
        const std::uint32_t cell = a.planes[static_cast<std::size_t>(offset)];
        const std::uint64_t colours = lanes.of[cell & 0xFF] | lanes.of[cell >> 8 & 0xFF] << 1 |
                                      lanes.of[cell >> 16 & 0xFF] << 2 | lanes.of[cell >> 24] << 3;
        std::memcpy(pixel, &colours, sizeof colours);
    }
}

std::uint64_t ChangeCount() {
    return detail::adapter.changes;
}

bool InGraphicsMode() {
    return detail::adapter.mode == kModeGraphics;
}

}  // namespace vga
