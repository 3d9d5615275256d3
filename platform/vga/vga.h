// The VGA adapter of the stand-in PC and the video BIOS, as a DOS program programs them.
//
// Display memory is reached only through ReadMemory/WriteMemory (a byte at an offset of segment
// A000h) and the string forms of WriteMemory, which apply the latches, the sequencer map mask and the
// graphics controller exactly as the adapter does; registers are reached through their I/O ports.
// See platform/vga/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vga {

// ---- I/O ports --------------------------------------------------------------------------------
// Each unit has an index port that selects one of its registers and a data port that writes the
// selected register; reading a data port returns the register selected by its index port.
inline constexpr std::uint16_t kSequencerIndex = 0x3C4;
inline constexpr std::uint16_t kSequencerData = 0x3C5;
inline constexpr std::uint16_t kGraphicsIndex = 0x3CE;
inline constexpr std::uint16_t kGraphicsData = 0x3CF;
inline constexpr std::uint16_t kInputStatus1 = 0x3DA;  // bit 3 vertical retrace, bit 0 display disabled

// The sequencer's registers.
inline constexpr std::uint8_t kSeqMapMask = 2;
// The graphics controller's registers.
inline constexpr std::uint8_t kGcSetReset = 0;
inline constexpr std::uint8_t kGcEnableSetReset = 1;
inline constexpr std::uint8_t kGcColourCompare = 2;
inline constexpr std::uint8_t kGcDataRotate = 3;  // data rotate / function select
inline constexpr std::uint8_t kGcReadMapSelect = 4;
inline constexpr std::uint8_t kGcMode = 5;  // graphics mode: write mode, read mode
inline constexpr std::uint8_t kGcColourDontCare = 7;
inline constexpr std::uint8_t kGcBitMask = 8;

void OutPort(std::uint16_t port, std::uint8_t value);
std::uint8_t InPort(std::uint16_t port);

// ---- Display memory at A000:0000 ---------------------------------------------------------------
std::uint8_t ReadMemory(std::uint32_t offset);               // loads the four latches
void WriteMemory(std::uint32_t offset, std::uint8_t value);  // through write mode, mask and map mask
// A string move (REP MOVSB with ES = A000h): count bytes from values, each written as by WriteMemory
// at offset, offset + 1, ...
void WriteMemoryString(std::uint32_t offset, const std::uint8_t* values, std::uint32_t count);
// A string store (REP STOSB): one value written as by WriteMemory to count bytes from offset on.
void FillMemory(std::uint32_t offset, std::uint8_t value, std::uint32_t count);

// ---- Video BIOS (interrupt 10h) -----------------------------------------------------------------
// Function 00h. Setting a mode clears the screen, resets the registers and the palette and sets the
// word at 0040:004A (80).
inline constexpr std::uint8_t kModeGraphics = 18;  // 12h: 640 x 480 in 16 colours
inline constexpr std::uint8_t kModeText = 3;       // 80 x 25 text
void SetMode(std::uint8_t mode);
std::uint8_t GetMode();  // function 0Fh
// Function 1130h, BH = 2: the 8 x 14 character set, 14 bytes a glyph, 256 glyphs (code page 437).
const std::uint8_t* Font8x14();
// The 8 x 16 set of the screen library's text cells, 16 bytes a glyph.
const std::uint8_t* Font8x16();
// The adapter type a graphics library reports: 8 for VGA, 0x88 for Super VGA, 4 for EGA
// (from the machine's "video" setting).
std::uint16_t AdapterCode();

// ---- What the screen shows (for presenting it) --------------------------------------------------
inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;
struct Rgb {
    std::uint8_t r, g, b;
};
// The colour numbers (0-15) of every pixel of the 640 x 480 screen, row by row.
using Frame = std::array<std::uint8_t, kWidth * kHeight>;
void ReadFrame(Frame& frame);
// The true colour of each of the 16 colour numbers (the standard palette).
const std::array<Rgb, 16>& Palette();
// Counts every change of display memory or mode; a presenter redraws when it moved.
std::uint64_t ChangeCount();
// In text mode (mode 3) the screen shows nothing the programs drew; ReadFrame gives black.
bool InGraphicsMode();

// ---- Handing the screen to another program -------------------------------------------------------
// The whole state of the adapter (display memory, registers, mode) as bytes, and back; RestoreState
// refuses bytes that are no such state (false, nothing changed).
std::vector<std::uint8_t> SaveState();
bool RestoreState(const std::vector<std::uint8_t>& bytes);
// Shows another program's screen: mode 18 with the frame's colour numbers, or text mode.
void ShowFrame(const Frame& frame, bool graphics);

}  // namespace vga
