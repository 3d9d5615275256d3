// The video BIOS (interrupt 10h) and its part of the BIOS data area.
//
// Setting a mode clears display memory (unless bit 7 of the mode asks to keep it), resets the
// sequencer and graphics controller to the mode's values and records the mode in the data area at
// 0040h: 49h the mode, 4Ah the word of text columns (80 in both modes here), 4Ch the page size,
// 84h the text rows less one, 85h the character height.
#include <cctype>
#include <cstring>
#include <string>

#include "platform/vga/adapter.h"
#include "platform/vga/vga.h"
#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/dos/upper.h"

namespace vga {

extern const std::uint8_t kFont8x14[256 * 14];
extern const std::uint8_t kFont8x16[256 * 16];

namespace {

void PutWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void RecordMode(std::uint8_t mode) {
    std::uint8_t* data = dos::FarPointer(0x0040, 0x0000);
    if (data == nullptr) {
        return;  // no machine booted (tests of the adapter alone)
    }
    const bool graphics = mode == kModeGraphics;
    data[0x49] = mode;
    PutWord(data + 0x4A, 80);
    PutWord(data + 0x4C, graphics ? 0xA000 : 0x1000);
    data[0x84] = graphics ? 29 : 24;
    PutWord(data + 0x85, 16);
}

}  // namespace

void SetMode(std::uint8_t mode) {
    detail::Adapter& a = detail::adapter;
    const bool keepMemory = (mode & 0x80) != 0;
    a.mode = mode & 0x7F;
    if (!keepMemory) {
        a.planes.fill(0);
    }
    detail::ResetRegisters();
    ++a.changes;
    RecordMode(a.mode);
}

std::uint8_t GetMode() {
    return detail::adapter.mode;
}

const std::uint8_t* Font8x14() {
    return kFont8x14;
}
const std::uint8_t* Font8x16() {
    return kFont8x16;
}

std::uint16_t AdapterCode() {
    // Without a booted machine (tests of the adapter alone) there is no setting to read: a VGA.
    if (dos::FarPointer(0, 0) != nullptr) {
        const std::string video = dos::UpperCase(dos::MachineSetting("machine", "video"));
        if (video == "SVGA") {
            return 0x88;
        }
        if (video == "EGA") {
            return 4;
        }
    }
    return 8;
}

// The DAC's 6-bit values for the 16 colours of the BIOS default palette, widened to 8 bits the way
// the DAC's output does (63 is full intensity).
const std::array<Rgb, 16>& Palette() {
    static const std::array<Rgb, 16> palette = [] {
        constexpr std::uint8_t kDac[16][3] = {
            {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
            {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
            {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
        };
        std::array<Rgb, 16> colours{};
        for (int i = 0; i < 16; ++i) {
            auto widen = [](std::uint8_t v) { return static_cast<std::uint8_t>(v * 255 / 63); };
            colours[static_cast<std::size_t>(i)] = {widen(kDac[i][0]), widen(kDac[i][1]), widen(kDac[i][2])};
        }
        return colours;
    }();
    return palette;
}

}  // namespace vga
