// The state of the VGA adapter, shared by the files of platform/vga (one per unit of the adapter:
// sequencer and graphics controller ports, display memory, video BIOS, palette).
#pragma once

#include <array>
#include <cstdint>

namespace vga::detail {

// A 4-bit plane set (bit p = plane p) widened to a 32-bit plane word: byte p is FFh for each set bit.
constexpr std::uint32_t ExpandPlanes(std::uint8_t planes) {
    // Bit p moves to bit 8p (the products of the four bits do not overlap), then fills its byte.
    return ((static_cast<std::uint32_t>(planes & 0x0F) * 0x00204081u) & 0x01010101u) * 0xFFu;
}
static_assert(ExpandPlanes(0x0) == 0 && ExpandPlanes(0x5) == 0x00FF00FFu &&
              ExpandPlanes(0xA) == 0xFF00FF00u && ExpandPlanes(0xF) == 0xFFFFFFFFu);
// One byte repeated in all four planes.
constexpr std::uint32_t Replicate(std::uint8_t byte) {
    return byte * 0x01010101u;
}

struct Adapter {
    // Display memory: the four planes' bytes at one offset of A000h held together, plane p in bits
    // 8p to 8p+7, so that a write touches all planes with a few word operations.
    std::array<std::uint32_t, 0x10000> planes{};
    // The four latches, loaded by every read of display memory; packed like `planes`.
    std::uint32_t latches = 0;

    std::uint8_t sequencerIndex = 0;
    std::array<std::uint8_t, 8> sequencer{};
    std::uint8_t graphicsIndex = 0;
    std::array<std::uint8_t, 16> graphics{};

    // What the registers say, kept in the form the memory accessors use (see DecodeRegisters).
    std::uint32_t mapMask = 0;         // sequencer 2 widened
    std::uint32_t setReset = 0;        // graphics 0 widened
    std::uint32_t enableSetReset = 0;  // graphics 1 widened
    std::uint32_t colourCompare = 0;   // graphics 2 widened
    std::uint32_t colourCare = 0;      // graphics 7 widened
    std::uint32_t bitMask = 0;         // graphics 8 replicated
    std::uint8_t rotateCount = 0;      // graphics 3 bits 0-2
    std::uint8_t function = 0;         // graphics 3 bits 3-4: 0 replace, 1 AND, 2 OR, 3 XOR
    std::uint8_t readPlaneShift = 0;   // graphics 4 bits 0-1, times 8
    std::uint8_t writeMode = 0;        // graphics 5 bits 0-1
    bool readMode1 = false;            // graphics 5 bit 3

    std::uint8_t mode = 3;  // the BIOS video mode; a PC starts in 80 x 25 text
    std::uint64_t changes = 0;
    std::uint8_t retraceToggle = 0;
};

extern Adapter adapter;

// Brings the decoded fields up to date after a register write: all of them, or those of one
// sequencer or graphics controller register.
void DecodeRegisters();
void DecodeSequencer(std::uint8_t index);
void DecodeGraphics(std::uint8_t index);
// Puts the registers into the state the BIOS leaves after a mode set.
void ResetRegisters();

}  // namespace vga::detail
