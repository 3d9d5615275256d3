// The VGA writers: solid rectangles, black-and-white page rows, rows of packed 4-bit pixels and short
// labels, written into the planar display memory of the 640 x 480 16-colour mode by programming the
// sequencer and graphics controller registers.
//
// A VGA byte write goes through the latches: a read of display memory loads the four latches with the
// byte of each plane, and on the next write the bit mask register chooses, pixel by pixel, between the
// new data and the latched old pixels. Edge bytes are therefore always read before they are written.
#include <array>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"

namespace {

constexpr std::uint16_t kScreenLines = 480;

std::uint8_t GetGc(std::uint8_t index) {
    vga::OutPort(vga::kGraphicsIndex, index);
    return vga::InPort(vga::kGraphicsData);
}

void SetGc(std::uint8_t index, std::uint8_t value) {
    vga::OutPort(vga::kGraphicsIndex, index);
    vga::OutPort(vga::kGraphicsData, value);
}

std::uint8_t GetMapMask() {
    vga::OutPort(vga::kSequencerIndex, vga::kSeqMapMask);
    return vga::InPort(vga::kSequencerData);
}

void SetMapMask(std::uint8_t value) {
    vga::OutPort(vga::kSequencerIndex, vga::kSeqMapMask);
    vga::OutPort(vga::kSequencerData, value);
}

// The BIOS keeps the number of text columns at 0040:004A; in the graphics modes it is the number of
// bytes of a scan line.
std::uint16_t BytesPerLine() {
    const std::uint8_t* lpWord = dos::FarPointer(0x40, 0x4A);
    if (lpWord == nullptr) {
        return 80;
    }
    return static_cast<std::uint16_t>(lpWord[0] | (lpWord[1] << 8));
}

std::uint16_t Word(const std::uint8_t* p) {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

// For one byte of packed pixels (two 4-bit colours), the two bits it gives each plane: byte lane p of
// the value holds bit 1 = bit p of the left pixel, bit 0 = bit p of the right pixel.
constexpr std::array<std::uint32_t, 256> MakePlaneBits() {
    std::array<std::uint32_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        std::uint32_t v = 0;
        for (int p = 0; p < 4; ++p) {
            std::uint32_t pair = (((b >> (4 + p)) & 1) << 1) | ((b >> p) & 1);
            v |= pair << (8 * p);
        }
        table[b] = v;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kPlaneBits = MakePlaneBits();

// The four plane bytes of 8 pixels (four source bytes), plane p in byte lane p.
std::uint32_t PlanesOf(const std::uint8_t* src) {
    return (kPlaneBits[src[0]] << 6) | (kPlaneBits[src[1]] << 4) | (kPlaneBits[src[2]] << 2) |
           kPlaneBits[src[3]];
}

// The same for a group of which only the first nBytes source bytes are to be read; the others are
// taken as white (their pixels lie outside the bit mask).
std::uint32_t PlanesOfPart(const std::uint8_t* src, int nBytes) {
    std::uint8_t group[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(group, src, static_cast<std::size_t>(nBytes));
    return PlanesOf(group);
}

// Inside the gray-row writer the sequencer index stays on the map mask and the graphics controller
// index on the mode register, so that planes and write modes change with data-port writes alone.

// Writes the four plane bytes to one screen byte, plane by plane, under the current bit mask.
void WritePlanes(std::uint32_t offset, std::uint32_t planes) {
    for (int p = 0; p < 4; ++p) {
        vga::OutPort(vga::kSequencerData, static_cast<std::uint8_t>(1u << p));
        vga::WriteMemory(offset, static_cast<std::uint8_t>(planes >> (8 * p)));
    }
}

// Writes 8 packed pixels to one screen byte under the current bit mask: when every pixel under
// cMask is white, in one write to all planes (write mode 2), else plane by plane.
void WriteEdge(std::uint32_t offset, std::uint32_t planes, std::uint8_t cMask) {
    const std::uint8_t cWhite =
        static_cast<std::uint8_t>(planes & (planes >> 8) & (planes >> 16) & (planes >> 24));
    if ((cWhite & cMask) == cMask) {
        vga::OutPort(vga::kSequencerData, 0x0F);
        vga::OutPort(vga::kGraphicsData, 2);
        vga::WriteMemory(offset, 0x0F);
        vga::OutPort(vga::kGraphicsData, 0);
    } else {
        WritePlanes(offset, planes);
    }
}

// The bit mask, with the graphics controller index back on the mode register afterwards.
void SetBitMaskKeepMode(std::uint8_t value) {
    vga::OutPort(vga::kGraphicsIndex, vga::kGcBitMask);
    vga::OutPort(vga::kGraphicsData, value);
    vga::OutPort(vga::kGraphicsIndex, vga::kGcMode);
}

// Whole screen bytes of a gray row go out a span at a time: the span's bytes converted to planes
// first, then each stretch of white bytes stored to all planes at once (write mode 2) and the bytes
// between them moved into the planes one plane after the other, so that the map mask changes four
// times a span rather than four times a byte. White stretches shorter than kMinWhite bytes go with
// the bytes around them.
constexpr std::uint16_t kSpanBytes = 128;
constexpr std::uint16_t kMinWhite = 4;

void WriteWholeBytes(std::uint32_t offset, const std::uint8_t* src, std::uint16_t n) {
    std::uint8_t abPlanes[4][kSpanBytes];
    // The white stretches: [awWhiteFrom[i], awWhiteTo[i]).
    std::uint16_t awWhiteFrom[kSpanBytes / kMinWhite + 1];
    std::uint16_t awWhiteTo[kSpanBytes / kMinWhite + 1];
    std::uint16_t nWhite = 0;
    int iRun = -1;  // start of the white bytes before byte i
    for (std::uint16_t i = 0; i <= n; ++i, src += 4) {
        bool bWhite = false;
        if (i < n) {
            std::uint32_t dwPixels;
            std::memcpy(&dwPixels, src, 4);
            bWhite = dwPixels == 0xFFFFFFFFu;  // eight pixels of colour 15
            const std::uint32_t planes = bWhite ? 0xFFFFFFFFu : PlanesOf(src);
            for (int p = 0; p < 4; ++p) {
                abPlanes[p][i] = static_cast<std::uint8_t>(planes >> (8 * p));
            }
        }
        if (bWhite) {
            iRun = iRun < 0 ? i : iRun;
            continue;
        }
        if (iRun >= 0 && i - iRun >= kMinWhite) {
            awWhiteFrom[nWhite] = static_cast<std::uint16_t>(iRun);
            awWhiteTo[nWhite++] = i;
        }
        iRun = -1;
    }
    if (nWhite != 0) {
        vga::OutPort(vga::kSequencerData, 0x0F);
        vga::OutPort(vga::kGraphicsData, 2);
        for (std::uint16_t k = 0; k < nWhite; ++k) {
            vga::FillMemory(offset + awWhiteFrom[k], 0x0F, std::uint32_t{awWhiteTo[k]} - awWhiteFrom[k]);
        }
        vga::OutPort(vga::kGraphicsData, 0);
    }
    if (nWhite == 1 && awWhiteFrom[0] == 0 && awWhiteTo[0] == n) {
        return;
    }
    for (int p = 0; p < 4; ++p) {
        vga::OutPort(vga::kSequencerData, static_cast<std::uint8_t>(1u << p));
        std::uint16_t wFrom = 0;  // the bytes between the white stretches
        for (std::uint16_t k = 0; k <= nWhite; ++k) {
            const std::uint16_t wTo = k < nWhite ? awWhiteFrom[k] : n;
            if (wTo > wFrom) {
                vga::WriteMemoryString(offset + wFrom, abPlanes[p] + wFrom, std::uint32_t{wTo} - wFrom);
            }
            wFrom = k < nWhite ? awWhiteTo[k] : n;
        }
    }
}

// Write mode 2: one byte of black-and-white page pixels under a mask, set bits black, clear bits white.
void WriteBitByte(std::uint32_t offset, std::uint8_t bits, std::uint8_t mask) {
    SetGc(vga::kGcBitMask, bits & mask);
    vga::ReadMemory(offset);
    vga::WriteMemory(offset, 0x00);
    SetGc(vga::kGcBitMask, static_cast<std::uint8_t>(~bits) & mask);
    vga::ReadMemory(offset);
    vga::WriteMemory(offset, 0x0F);
}

// Digit glyphs of the labels, 9 rows each; other characters come from the BIOS 8 x 14 font.
constexpr std::uint8_t kDigitFont[10][9] = {
    {0x3C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C},
    {0x18, 0x78, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18},
    {0x3C, 0x66, 0x06, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x7E},
    {0x3C, 0x66, 0x06, 0x06, 0x1C, 0x06, 0x06, 0x66, 0x3C},
    {0x0C, 0x1C, 0x1C, 0x3C, 0x3C, 0x6C, 0x7E, 0x0C, 0x0C},
    {0x7E, 0x60, 0x60, 0x7C, 0x66, 0x06, 0x06, 0x66, 0x3C},
    {0x3C, 0x66, 0x60, 0x60, 0x7C, 0x66, 0x66, 0x66, 0x3C},
    {0x7E, 0x06, 0x0C, 0x0C, 0x18, 0x18, 0x30, 0x30, 0x30},
    {0x3C, 0x66, 0x66, 0x66, 0x3C, 0x66, 0x66, 0x66, 0x3C},
    {0x3C, 0x66, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x06, 0x3C},
};

struct LabelMetric {
    int iDropped;
    int iAdvance;
};

LabelMetric MetricOf(unsigned char c) {
    switch (c) {
        case ' ':
        case '1':
            return {0, 6};
        case '.':
        case ':':
        case 'i':
            return {1, 6};
        case 'l':
            return {1, 7};
        default:
            return {0, 8};
    }
}

constexpr int kLabelBufBytes = 320;

}  // namespace

void KDXDISP_FillRect(std::uint16_t x, std::uint16_t y, std::uint16_t wWidth, std::uint16_t wHeight,
                      std::uint8_t cColor) {
    const std::uint16_t wBpl = BytesPerLine();
    const std::uint32_t dwScreenWide = 8u * wBpl;
    if (x >= dwScreenWide || wWidth == 0 || wHeight == 0) {
        return;
    }
    const std::uint32_t xEnd = std::min<std::uint32_t>(std::uint32_t{x} + wWidth, dwScreenWide);
    const std::uint32_t xs = x / 8u;
    const std::uint32_t xe = xEnd / 8u;
    std::uint8_t cLeft = static_cast<std::uint8_t>(0xFF >> (x & 7));
    const std::uint8_t cRight = static_cast<std::uint8_t>(~(0xFF >> (xEnd & 7)));
    const bool bOneByte = xs == xe;
    if (bOneByte) {
        cLeft &= cRight;
    }

    const std::uint8_t cOldSetReset = GetGc(vga::kGcSetReset);
    const std::uint8_t cOldEnable = GetGc(vga::kGcEnableSetReset);
    const std::uint8_t cOldMode = GetGc(vga::kGcMode);
    const std::uint8_t cOldMask = GetGc(vga::kGcBitMask);
    SetGc(vga::kGcEnableSetReset, 0xFF);
    SetGc(vga::kGcSetReset, cColor);
    SetGc(vga::kGcMode, 0);

    std::uint32_t dwLine = std::uint32_t{y} * wBpl;
    for (std::uint16_t row = 0; row < wHeight; ++row, dwLine += wBpl) {
        SetGc(vga::kGcBitMask, cLeft);
        vga::ReadMemory(dwLine + xs);
        vga::WriteMemory(dwLine + xs, 0xFF);
        if (bOneByte) {
            continue;
        }
        if (xe > xs + 1) {
            SetGc(vga::kGcBitMask, 0xFF);
            for (std::uint32_t b = xs + 1; b < xe; ++b) {
                vga::WriteMemory(dwLine + b, 0xFF);
            }
        }
        if (cRight != 0) {
            SetGc(vga::kGcBitMask, cRight);
            vga::ReadMemory(dwLine + xe);
            vga::WriteMemory(dwLine + xe, 0xFF);
        }
    }

    SetGc(vga::kGcSetReset, cOldSetReset);
    SetGc(vga::kGcEnableSetReset, cOldEnable);
    SetGc(vga::kGcMode, cOldMode);
    SetGc(vga::kGcBitMask, cOldMask);
}

std::int16_t KDXDISP_WriteBitRow(std::uint16_t x, std::uint16_t y, std::uint16_t wWidth,
                                 const std::uint8_t* lpBits) {
    const std::uint16_t wBpl = BytesPerLine();
    const std::uint32_t dwScreenWide = 8u * wBpl;
    if (x >= dwScreenWide || wWidth == 0 || y >= kScreenLines) {
        return -1;
    }
    const std::uint32_t xEnd = std::min<std::uint32_t>(std::uint32_t{x} + wWidth, dwScreenWide);
    const std::uint32_t xs = x / 8u;
    const std::uint32_t xe = xEnd / 8u;
    std::uint8_t cLeft = static_cast<std::uint8_t>(0xFF >> (x & 7));
    const std::uint8_t cRight = static_cast<std::uint8_t>(~(0xFF >> (xEnd & 7)));

    const std::uint8_t cOldMode = GetGc(vga::kGcMode);
    const std::uint8_t cOldMask = GetGc(vga::kGcBitMask);
    SetGc(vga::kGcMode, 2);

    const std::uint32_t dwLine = std::uint32_t{y} * wBpl;
    if (xs == xe) {
        WriteBitByte(dwLine + xs, lpBits[0], cLeft & cRight);
    } else {
        std::uint32_t b = xs;
        if (cLeft != 0xFF) {
            WriteBitByte(dwLine + xs, lpBits[0], cLeft);
            ++b;
        }
        while (b < xe) {
            const std::uint8_t* src = lpBits + (b - xs);
            if (b + 1 < xe && Word(src) == 0) {
                // A run of white: every pixel of each byte is replaced, so nothing is read.
                std::uint32_t bEnd = b + 2;
                while (bEnd + 1 < xe && Word(lpBits + (bEnd - xs)) == 0) {
                    bEnd += 2;
                }
                SetGc(vga::kGcBitMask, 0xFF);
                for (; b < bEnd; ++b) {
                    vga::WriteMemory(dwLine + b, 0x0F);
                }
                continue;
            }
            WriteBitByte(dwLine + b, *src, 0xFF);
            ++b;
        }
        if (cRight != 0) {
            WriteBitByte(dwLine + xe, lpBits[xe - xs], cRight);
        }
    }

    SetGc(vga::kGcMode, cOldMode);
    SetGc(vga::kGcBitMask, cOldMask);
    return 1;
}

std::int16_t KDXDISP_WriteGrayRows(std::uint16_t x, std::uint16_t y, std::uint16_t wWidth,
                                   std::uint16_t wRows, const std::uint8_t* lpPixels) {
    const std::uint16_t wBpl = BytesPerLine();
    const std::uint32_t dwScreenWide = 8u * wBpl;
    if (x >= dwScreenWide || wWidth == 0 || y >= kScreenLines) {
        return -1;
    }
    if (wRows > kScreenLines - y) {
        wRows = static_cast<std::uint16_t>(kScreenLines - y);
    }
    const std::uint32_t xEnd = std::min<std::uint32_t>(std::uint32_t{x} + wWidth, dwScreenWide);
    const std::uint32_t xs = x / 8u;
    const std::uint32_t xe = (xEnd - 1) / 8u;
    std::uint8_t cLeft = static_cast<std::uint8_t>(0xFF >> (x & 7));
    const std::uint8_t cRight = static_cast<std::uint8_t>(0x7F80 >> ((xEnd - 1) & 7));
    const bool bOneByte = xs == xe;
    if (bOneByte) {
        cLeft &= cRight;
    }
    // Source bytes of the last screen byte that hold pixels under its mask.
    const int nLastBytes = static_cast<int>(((xEnd - 1) & 7) / 2 + 1);
    const std::uint32_t dwStride = (std::uint32_t{wWidth} + 7) / 2;

    const std::uint8_t cOldMapMask = GetMapMask();
    const std::uint8_t cOldMask = GetGc(vga::kGcBitMask);
    const std::uint8_t cOldMode = GetGc(vga::kGcMode);
    SetMapMask(0);
    SetGc(vga::kGcBitMask, cLeft);
    SetGc(vga::kGcMode, 0);

    std::uint32_t dwLine = std::uint32_t{y} * wBpl;
    const std::uint8_t* lpRow = lpPixels;
    for (std::uint16_t row = 0; row < wRows; ++row, dwLine += wBpl, lpRow += dwStride) {
        if (bOneByte) {
            vga::ReadMemory(dwLine + xs);
            WriteEdge(dwLine + xs, PlanesOfPart(lpRow, nLastBytes), cLeft);
            continue;
        }
        std::uint32_t b = xs;
        if (cLeft != 0xFF) {
            vga::ReadMemory(dwLine + xs);
            WriteEdge(dwLine + xs, PlanesOf(lpRow), cLeft);
            SetBitMaskKeepMode(0xFF);
            ++b;
        }
        for (; b < xe; b += kSpanBytes) {
            const auto n = static_cast<std::uint16_t>(xe - b < kSpanBytes ? xe - b : kSpanBytes);
            WriteWholeBytes(dwLine + b, lpRow + 4 * (b - xs), n);
        }
        SetBitMaskKeepMode(cRight);
        vga::ReadMemory(dwLine + xe);
        WriteEdge(dwLine + xe, PlanesOfPart(lpRow + 4 * (xe - xs), nLastBytes), cRight);
        SetBitMaskKeepMode(cLeft);
    }

    SetGc(vga::kGcMode, cOldMode);
    SetGc(vga::kGcBitMask, cOldMask);
    SetMapMask(cOldMapMask);
    return 1;
}

std::uint16_t KDXDISP_LabelWidth(const char* szText) {
    std::uint16_t wWidth = 0;
    for (const char* p = szText; *p != '\0'; ++p) {
        wWidth = static_cast<std::uint16_t>(wWidth + MetricOf(static_cast<unsigned char>(*p)).iAdvance);
    }
    return wWidth;
}

void KDXDISP_DrawLabel(std::uint16_t x, std::uint16_t y, std::uint8_t cInk, std::uint8_t cPaper,
                       const char* szText) {
    const std::uint8_t* lpFont = vga::Font8x14();
    std::uint8_t buffer[kLabelBufBytes];
    const int iLead = x & 7;
    for (int r = 0; r < 9; ++r) {
        std::memset(buffer, (cPaper << 4) | cPaper, sizeof buffer);
        int iPos = iLead;
        std::uint16_t wWidth = 0;
        for (const char* p = szText; *p != '\0'; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            const LabelMetric m = MetricOf(c);
            std::uint8_t cBits = (c >= '0' && c <= '9') ? kDigitFont[c - '0'][r] : lpFont[c * 14 + r + 2];
            cBits = static_cast<std::uint8_t>(cBits << m.iDropped);
            // The buffer holds 640 pixels; a label is cut there rather than written past it.
            if (iPos + m.iAdvance > 2 * kLabelBufBytes) {
                break;
            }
            for (int k = 0; k < m.iAdvance; ++k, ++iPos) {
                const std::uint8_t cColor = ((cBits >> (7 - k)) & 1) ? cInk : cPaper;
                std::uint8_t& cByte = buffer[iPos / 2];
                cByte = (iPos & 1) ? static_cast<std::uint8_t>((cByte & 0xF0) | cColor)
                                   : static_cast<std::uint8_t>((cByte & 0x0F) | (cColor << 4));
            }
            wWidth = static_cast<std::uint16_t>(wWidth + m.iAdvance);
        }
        if (wWidth != 0) {
            KDXDISP_WriteGrayRows(x, static_cast<std::uint16_t>(y + r), wWidth, 1, buffer);
        }
    }
}
