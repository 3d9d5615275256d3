// The row dispatcher and the writers of the page-description printers: PostScript hexadecimal image
// rows and HP PCL raster rows (method 0, or delta rows of method 3 against the seed row), with the
// 3/2 expansion of 200-dot rows to the 300 dots of the laser printers.
#include <cstring>

#include "src/print/kdxprt.h"

namespace {

// Offsets in the second work buffer.
constexpr std::uint16_t kRowA = 0;
constexpr std::uint16_t kRowM = 336;
constexpr std::uint16_t kRowB = 672;
constexpr std::uint16_t kSeed = 1008;
constexpr std::uint16_t kRuns = 1344;
constexpr std::uint16_t kPacked = 2016;
constexpr std::uint16_t kResetBytes = 1344;
constexpr std::uint16_t kRowBytes = 336;     // the longest row a PCL row writer sends
constexpr std::uint16_t kCommandBytes = 16;  // the longest of its commands
constexpr std::uint16_t kPsBuffer = 2253;

constexpr std::uint16_t kScaledPclBytes = 318;
constexpr std::uint16_t kUnscaledPclBytes = 212;

std::uint16_t s_wLastMethod = 255;
std::uint16_t s_wBlankRows = 0;
// The PCL rows of a job wait in the first work buffer (of s_wQueueBytes; 0: each row goes out at
// once) and go out a chunk at a time.
std::uint16_t s_wQueueBytes = 0;
std::uint16_t s_wQueued = 0;

// 200 to 300 dots: the 12 output bits of the first and of the second byte of a source byte pair.
std::uint16_t s_awExpand[256];
// Middle-row marks: for a group of three pixels of A and three of B (6 bits), the middle pixel when
// exactly two of the three differ.
std::uint8_t s_abMiddle[64];
bool s_bPclTables = false;

void BuildPclTables() {
    for (int b = 0; b < 256; ++b) {
        std::uint16_t w = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned a = (b >> (7 - 2 * k)) & 1;
            const unsigned c = (b >> (6 - 2 * k)) & 1;
            w = static_cast<std::uint16_t>((w << 3) | (a << 2) | ((a & c) << 1) | c);
        }
        s_awExpand[b] = w;
    }
    for (int i = 0; i < 64; ++i) {
        const unsigned diff = ((i >> 3) ^ i) & 7;
        const int n = ((diff >> 2) & 1) + ((diff >> 1) & 1) + (diff & 1);
        s_abMiddle[i] = n == 2 ? 2 : 0;
    }
    s_bPclTables = true;
}

// f source bytes into (3f + 1) div 2 output bytes.
void Expand(const std::uint8_t* lpSrc, std::uint16_t f, std::uint8_t* lpOut) {
    std::uint16_t i = 0;
    std::uint8_t* p = lpOut;
    for (; i + 1 < f; i += 2) {
        const std::uint32_t v = (std::uint32_t{s_awExpand[lpSrc[i]]} << 12) | s_awExpand[lpSrc[i + 1]];
        p[0] = static_cast<std::uint8_t>(v >> 16);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v);
        p += 3;
    }
    if (i < f) {
        // The last source byte of an odd count: 12 pixels and 4 white ones.
        const std::uint16_t v = static_cast<std::uint16_t>(s_awExpand[lpSrc[i]] << 4);
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v);
    }
}

std::uint8_t Bit(const std::uint8_t* lpRow, unsigned x) {
    return static_cast<std::uint8_t>((lpRow[x >> 3] >> (7 - (x & 7))) & 1);
}

// M = (A AND B) OR the middle pixel of every group of three where exactly two pixels differ.
void MiddleRow(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t g, std::uint8_t* m) {
    for (std::uint16_t i = 0; i < g; ++i) {
        m[i] = static_cast<std::uint8_t>(a[i] & b[i]);
    }
    const unsigned wPixels = 8u * g;
    for (unsigned x = 0; x < wPixels; x += 3) {
        unsigned ga = 0;
        unsigned gb = 0;
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned px = x + k;
            ga = (ga << 1) | (px < wPixels ? Bit(a, px) : 0u);
            gb = (gb << 1) | (px < wPixels ? Bit(b, px) : 0u);
        }
        if (s_abMiddle[(ga << 3) | gb] != 0 && x + 1 < wPixels) {
            m[(x + 1) >> 3] = static_cast<std::uint8_t>(m[(x + 1) >> 3] | (0x80 >> ((x + 1) & 7)));
        }
    }
}

std::uint16_t Send(const void* lpData, std::uint16_t wLength, std::uint16_t* lpWritten) {
    return KDXPRT_SendBytes(lpData, wLength, lpWritten);
}

// A PCL command and the row data after it (wData bytes, none for a lone command): put behind the
// rows that wait (those sent first when they do not fit), or sent at once in one send.
std::uint16_t SendRow(const char* lpCommand, std::uint16_t wCommand, const std::uint8_t* lpData,
                      std::uint16_t wData, std::uint16_t* lpWritten) {
    const auto wLength = static_cast<std::uint16_t>(wCommand + wData);
    if (s_wQueueBytes != 0 && wLength <= s_wQueueBytes) {
        if (wLength > s_wQueueBytes - s_wQueued) {
            const std::uint16_t wResult = KDXPRT_FlushRows();
            if (wResult != KDXPRT_SENT) {
                return wResult;
            }
        }
        std::uint8_t* p = g_kdxPrintJob.lpFirstBuffer + s_wQueued;
        std::memcpy(p, lpCommand, wCommand);
        if (wData != 0) {
            std::memcpy(p + wCommand, lpData, wData);
        }
        s_wQueued = static_cast<std::uint16_t>(s_wQueued + wLength);
        *lpWritten = wLength;
        return KDXPRT_SENT;
    }
    std::uint16_t wResult = KDXPRT_FlushRows();
    if (wResult != KDXPRT_SENT) {
        return wResult;
    }
    if (wData <= kRowBytes) {
        std::uint8_t abSend[kCommandBytes + kRowBytes];
        std::memcpy(abSend, lpCommand, wCommand);
        if (wData != 0) {
            std::memcpy(abSend + wCommand, lpData, wData);
        }
        return Send(abSend, wLength, lpWritten);
    }
    wResult = Send(lpCommand, wCommand, lpWritten);
    if ((wResult & 1) == 0) {
        wResult = static_cast<std::uint16_t>(wResult | Send(lpData, wData, lpWritten));
    }
    return wResult;
}

// A PCL raster command: "ESC * b", then szMiddle, a number and szEnd. Its length.
std::uint16_t RasterCommand(const char* szMiddle, unsigned n, const char* szEnd, char* lpOut) {
    char* p = lpOut;
    *p++ = '\033';
    *p++ = '*';
    *p++ = 'b';
    for (const char* q = szMiddle; *q != '\0'; ++q) {
        *p++ = *q;
    }
    char abDigits[10];
    int k = 0;
    do {
        abDigits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (k > 0) {
        *p++ = abDigits[--k];
    }
    for (const char* q = szEnd; *q != '\0'; ++q) {
        *p++ = *q;
    }
    return static_cast<std::uint16_t>(p - lpOut);
}

std::uint64_t Word(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool IsBlank(const std::uint8_t* lpData, std::uint16_t n) {
    std::uint64_t any = 0;
    std::uint16_t i = 0;
    for (; i + 8 <= n; i += 8) {
        any |= Word(lpData + i);
    }
    for (; i < n; ++i) {
        any |= lpData[i];
    }
    return any == 0;
}

// The first byte from i on where a and b differ (bDiffer) or agree, or n; eight bytes at a time,
// the lowest address first in the word.
std::uint16_t FindChange(const std::uint8_t* a, const std::uint8_t* b, std::uint16_t i, std::uint16_t n,
                         bool bDiffer) {
    constexpr std::uint64_t kLow = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t x = Word(a + i) ^ Word(b + i);
        // The lowest marked byte of the second form is the lowest byte that is 0.
        const std::uint64_t m = bDiffer ? x : (x - kLow) & ~x & kHigh;
        if (m != 0) {
            return static_cast<std::uint16_t>(i + __builtin_ctzll(m) / 8);
        }
    }
    while (i < n && (a[i] != b[i]) != bDiffer) {
        ++i;
    }
    return i;
}

// The end of a run of blank rows: the printer moves down by their count.
std::uint16_t SendBlankRows(std::uint16_t* lpWritten) {
    char abCommand[kCommandBytes];
    const std::uint16_t wCommand = RasterCommand("", s_wBlankRows, "Y", abCommand);
    s_wBlankRows = 0;
    return SendRow(abCommand, wCommand, nullptr, 0, lpWritten);
}

// The runs of bytes that differ from the seed row, as (offset from the end of the last run,
// length) pairs ended by a length of 0, until the estimate of the delta row reaches the plain
// row's length. True when the delta row is shorter than the plain row by 10 bytes or more.
bool DeltaRunsPay(const std::uint8_t* lpData, const std::uint8_t* lpSeed, std::uint16_t n,
                  std::uint16_t* lpRuns, std::uint16_t* lpCount) {
    std::uint16_t wRuns = 0;
    std::uint32_t dwEstimate = 0;
    std::uint16_t wEnd = 0;
    std::uint16_t i = 0;
    while (i < n && dwEstimate < n && wRuns < 167) {
        i = FindChange(lpData, lpSeed, i, n, true);
        if (i == n) {
            break;
        }
        const std::uint16_t j = FindChange(lpData, lpSeed, i, n, false);
        const auto wLen = static_cast<std::uint16_t>(j - i);
        lpRuns[2 * wRuns] = static_cast<std::uint16_t>(i - wEnd);
        lpRuns[2 * wRuns + 1] = wLen;
        ++wRuns;
        dwEstimate += wLen + (wLen + 7u) / 8;
        wEnd = j;
        i = j;
    }
    lpRuns[2 * wRuns + 1] = 0;
    *lpCount = wRuns;
    if (i < n && dwEstimate < n) {
        // More runs than the list holds: the row goes out plain.
        dwEstimate = n;
    }
    return dwEstimate + 10 <= n;
}

// A delta row (method 3) of the runs: each run in pieces of up to 8 bytes, the first piece the
// shorter one, each behind its command byte (3 bits of length, 5 of offset, a longer offset
// continued in further bytes). Its length.
std::uint16_t PackDeltaRow(const std::uint8_t* lpData, const std::uint16_t* lpRuns, std::uint16_t wRuns,
                           std::uint8_t* lpPacked) {
    std::uint16_t k = 0;
    std::uint16_t wPos = 0;
    for (std::uint16_t r = 0; r < wRuns; ++r) {
        const std::uint16_t wOffset = lpRuns[2 * r];
        std::uint16_t wLen = lpRuns[2 * r + 1];
        auto wStart = static_cast<std::uint16_t>(wPos + wOffset);
        const auto wFirst = static_cast<std::uint16_t>((wLen - 1) % 8 + 1);
        bool bFirst = true;
        while (wLen > 0) {
            const std::uint16_t wTake = bFirst ? wFirst : 8;
            const std::uint16_t wOff = bFirst ? wOffset : 0;
            const auto bCount = static_cast<std::uint8_t>((wTake - 1) << 5);
            if (wOff < 31) {
                lpPacked[k++] = static_cast<std::uint8_t>(bCount | wOff);
            } else {
                lpPacked[k++] = static_cast<std::uint8_t>(bCount | 31);
                auto wRest = static_cast<std::uint16_t>(wOff - 31);
                while (wRest >= 255) {
                    lpPacked[k++] = 255;
                    wRest = static_cast<std::uint16_t>(wRest - 255);
                }
                lpPacked[k++] = static_cast<std::uint8_t>(wRest);
            }
            std::memcpy(lpPacked + k, lpData + wStart, wTake);
            k = static_cast<std::uint16_t>(k + wTake);
            wStart = static_cast<std::uint16_t>(wStart + wTake);
            wLen = static_cast<std::uint16_t>(wLen - wTake);
            bFirst = false;
        }
        wPos = wStart;
    }
    return k;
}

// A raster row's transfer command (naming the method when it changed) and its data, unless the
// sends of the row so far (wResult) were cancelled, when only the command is tried. The sends'
// results together.
std::uint16_t SendRasterRow(std::uint16_t wResult, std::uint16_t wMethod, const std::uint8_t* lpOut,
                            std::uint16_t wOutLen, std::uint16_t* lpWritten) {
    char abCommand[kCommandBytes];
    std::uint16_t wCommand;
    if (wMethod != s_wLastMethod) {
        s_wLastMethod = wMethod;
        const char szMethod[3] = {static_cast<char>('0' + wMethod), 'm', '\0'};  // method 0 or 3
        wCommand = RasterCommand(szMethod, wOutLen, "W", abCommand);
    } else {
        wCommand = RasterCommand("", wOutLen, "W", abCommand);
    }
    const std::uint16_t wData = (wResult & 1) == 0 ? wOutLen : 0;
    return static_cast<std::uint16_t>(wResult | SendRow(abCommand, wCommand, lpOut, wData, lpWritten));
}

}  // namespace

void KDXPRT_Expand3of2(std::uint8_t b0, std::uint8_t b1, std::uint8_t* lpOut3) {
    if (!s_bPclTables) {
        BuildPclTables();
    }
    const std::uint8_t abSrc[2] = {b0, b1};
    Expand(abSrc, 2, lpOut3);
}

void KDXPRT_ResetCopy() {
    if (g_kdxPrintJob.lpSecondBuffer != nullptr) {
        std::memset(g_kdxPrintJob.lpSecondBuffer, 0, kResetBytes);
    }
    s_wLastMethod = 255;
    s_wBlankRows = 0;
    s_wQueued = 0;
}

void KDXPRT_QueueRows(std::uint16_t wMode, std::uint16_t wBytes) {
    const std::uint16_t wType = wMode & KDXPRT_TYPEMASK;
    s_wQueueBytes = wType >= KDXPRT_LASER2 && wType <= KDXPRT_DESKJET ? wBytes : 0;
    s_wQueued = 0;
}

std::uint16_t KDXPRT_FlushRows() {
    if (s_wQueued == 0) {
        return KDXPRT_SENT;
    }
    std::uint16_t wWritten = 0;
    const std::uint16_t wResult = Send(g_kdxPrintJob.lpFirstBuffer, s_wQueued, &wWritten);
    s_wQueued = 0;
    if ((wResult & KDXPRT_WRITEFAIL) != 0) {
        g_kdxPrintJob.bWriteFailed = 1;
    }
    return wResult;
}

void KDXPRT_BuildTables(std::uint16_t wMode) {
    const std::uint16_t wType = wMode & KDXPRT_TYPEMASK;
    if (wType >= KDXPRT_LASER2 && wType <= KDXPRT_DESKJET && !s_bPclTables) {
        BuildPclTables();
    }
    // The band writers' pixel rules are worked out from small tables of their own (kdxprt_dot.cpp).
}

std::int16_t KDXPRT_WriteRow(std::uint16_t wMode, std::uint16_t wRow, std::uint16_t wWidth,
                             std::uint16_t wFirstRow, std::uint16_t wEndRow, std::uint8_t* lpBits) {
    KDXPRT_ShowProgress(std::uint32_t{wRow} + 1, wFirstRow, wEndRow, 25);
    switch (wMode) {
        case 0x100:
            return KDXPRT_PsRow(wRow, wWidth, lpBits);
        case 0x200:
            return KDXPRT_PclRow(wRow, wWidth, 0, lpBits);
        case 0x300:
        case 0x400:
        case 0x500:
            return KDXPRT_PclRow(wRow, wWidth, 1, lpBits);
        case 0x600:
            return KDXPRT_BubbleRow(wRow, wWidth, lpBits);
        case 0x700:
        case 0x900:
            return KDXPRT_DotRow9(wRow, wWidth, lpBits);
        case 0x8700:
        case 0x8900:
            return KDXPRT_DotRow9Dense(wRow, wWidth, lpBits);
        case 0x800:
        case 0xA00:
            return KDXPRT_DotRow24(wRow, wWidth, lpBits);
        default:
            return 0;
    }
}

std::int16_t KDXPRT_PsRow(std::uint16_t /*wRow*/, std::uint16_t wWidth, const std::uint8_t* lpBits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char* lpText = reinterpret_cast<char*>(g_kdxPrintJob.lpSecondBuffer);
    // A page whose width is not a multiple of 8 sends its last, partly filled byte too, as the page
    // header declares (W + 7) div 8 bytes a row.
    const std::uint32_t n = (std::uint32_t{wWidth} + 7) / 8;
    // A row wider than the buffer holds goes out in pieces; the stream is the same.
    constexpr std::uint32_t kPiece = (kPsBuffer - 2) / 2;
    std::uint16_t wResult = 0;
    std::uint16_t wWritten = 0;
    std::uint32_t i = 0;
    do {
        const std::uint32_t m = n - i < kPiece ? n - i : kPiece;
        std::uint32_t k = 0;
        for (std::uint32_t j = 0; j < m; ++j) {
            const std::uint8_t b = static_cast<std::uint8_t>(~lpBits[i + j]);
            lpText[k++] = kHex[b >> 4];
            lpText[k++] = kHex[b & 15];
        }
        i += m;
        if (i == n) {
            lpText[k++] = '\r';
            lpText[k++] = '\n';
        }
        wResult =
            static_cast<std::uint16_t>(wResult | Send(lpText, static_cast<std::uint16_t>(k), &wWritten));
    } while (i < n && wResult == 0);
    return KDXPRT_RowResult(wResult, wWritten, 0);
}

std::int16_t KDXPRT_PclRow(std::uint16_t wRow, std::uint16_t wWidth, std::uint16_t bCompress,
                           const std::uint8_t* lpBits) {
    std::uint8_t* lpBuf = g_kdxPrintJob.lpSecondBuffer;
    if (g_kdxPrintJob.wPrintFit != 200) {
        const std::uint16_t n =
            wWidth / 8 < kScaledPclBytes ? static_cast<std::uint16_t>(wWidth / 8) : kScaledPclBytes;
        return KDXPRT_PclSend(lpBits, n, wRow, bCompress);
    }
    const std::uint16_t f =
        wWidth / 8 < kUnscaledPclBytes ? static_cast<std::uint16_t>(wWidth / 8) : kUnscaledPclBytes;
    const std::uint16_t g = static_cast<std::uint16_t>((3 * f + 1) / 2);
    if ((wRow & 1) == 0) {
        Expand(lpBits, f, lpBuf + kRowA);
        return KDXPRT_PclSend(lpBuf + kRowA, g, wRow, bCompress);
    }
    Expand(lpBits, f, lpBuf + kRowB);
    MiddleRow(lpBuf + kRowA, lpBuf + kRowB, g, lpBuf + kRowM);
    if (KDXPRT_PclSend(lpBuf + kRowM, g, wRow, bCompress) != 1) {
        return 0;
    }
    return KDXPRT_PclSend(lpBuf + kRowB, g, wRow, bCompress);
}

std::int16_t KDXPRT_PclSend(const std::uint8_t* lpData, std::uint16_t n, std::uint16_t wRow,
                            std::uint16_t bCompress) {
    std::uint8_t* lpBuf = g_kdxPrintJob.lpSecondBuffer;
    std::uint8_t* lpSeed = lpBuf + kSeed;
    std::uint16_t wResult = 0;
    std::uint16_t wWritten = 0;
    const std::uint8_t* lpOut = lpData;
    std::uint16_t wOutLen = n;
    std::uint16_t wMethod = 0;
    if (bCompress != 0) {
        if (IsBlank(lpData, n)) {
            ++s_wBlankRows;
            return 1;
        }
        if (s_wBlankRows != 0) {
            wResult = SendBlankRows(&wWritten);
            std::memset(lpSeed, 0, n);
        }
        auto* lpRuns = reinterpret_cast<std::uint16_t*>(lpBuf + kRuns);
        std::uint16_t wRuns = 0;
        if (DeltaRunsPay(lpData, lpSeed, n, lpRuns, &wRuns)) {
            lpOut = lpBuf + kPacked;
            wOutLen = PackDeltaRow(lpData, lpRuns, wRuns, lpBuf + kPacked);
            wMethod = 3;
        }
        std::memcpy(lpSeed, lpData, n);
    }
    wResult = SendRasterRow(wResult, wMethod, lpOut, wOutLen, &wWritten);
    return KDXPRT_RowResult(wResult, wWritten, wRow);
}
