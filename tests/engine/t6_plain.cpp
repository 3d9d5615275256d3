// The plain row decoder: one bit at a time, codes matched by their bit strings, the reference searched
// entry by entry.
#include "tests/engine/t6_plain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "src/engine/kdxt6.h"

namespace t6plain {
namespace {

enum class Mode { kPass, kHorizontal, kVertical };

struct ModeCode {
    const char* bits;
    Mode mode;
    int offset;  // a1 - b1 of a vertical mode
};

// The mode codes of T.6, first bit first. Six 0 bits (end of line, extension) start none of them.
const ModeCode kModeCodes[] = {
    {"0001", Mode::kPass, 0},     {"001", Mode::kHorizontal, 0},   {"1", Mode::kVertical, 0},
    {"011", Mode::kVertical, 1},  {"000011", Mode::kVertical, 2},  {"0000011", Mode::kVertical, 3},
    {"010", Mode::kVertical, -1}, {"000010", Mode::kVertical, -2}, {"0000010", Mode::kVertical, -3},
};

// The longest run code: a bad code is a verdict only when this many bits from where the decoder
// stopped are all in the input; otherwise the row is cut short.
constexpr std::size_t kLongestRunCode = 13;

// The input, bit by bit: bits past its end read as 0 and still count as used.
struct Input {
    const std::uint8_t* bytes;
    std::size_t count;
    std::size_t position = 0;  // bits used

    int Bit(std::size_t at) const {
        if (at / 8 >= count) {
            return 0;
        }
        return (bytes[at / 8] >> (7 - at % 8)) & 1;
    }
    bool NextBitsAre(const char* code) const {
        for (std::size_t i = 0; code[i] != '\0'; ++i) {
            if (Bit(position + i) != (code[i] == '1' ? 1 : 0)) {
                return false;
            }
        }
        return true;
    }
    void Use(const char* code) { position += std::strlen(code); }
};

const ModeCode* NextMode(const Input& in) {
    for (const ModeCode& code : kModeCodes) {
        if (in.NextBitsAre(code.bits)) {
            return &code;
        }
    }
    return nullptr;
}

// A run of one colour (0 white, 1 black): make-up codes, then a terminating code. The run stops as soon
// as it is longer than the row, so that make-up codes cannot run on; it is also past the width then.
int ReadRun(Input& in, int colour, int width) {
    std::uint16_t codes = 0;
    const tagKdxT4Code* table = KDXT6_RunCodes(&codes);
    int run = 0;
    for (;;) {
        const tagKdxT4Code* found = nullptr;
        for (std::uint16_t i = 0; i < codes && found == nullptr; ++i) {
            if ((table[i].cColour == colour || table[i].cColour == 2) && in.NextBitsAre(table[i].szBits)) {
                found = &table[i];
            }
        }
        if (found == nullptr) {
            return KDXT6_BADCODE;
        }
        in.Use(found->szBits);
        run += found->wRun;
        if (found->wRun < 64) {
            return run;
        }
        if (run > width) {
            return KDXT6_PASTWIDTH;
        }
    }
}

}  // namespace

int DecodeRow(const std::uint8_t* lpIn, std::size_t cbIn, const std::uint16_t* lpRef, std::uint16_t* lpCur,
              std::uint16_t wWidth, std::uint16_t* pwCount, std::size_t* pcbUsed) {
    Input in{lpIn, cbIn};
    const int width = wWidth;
    // Every pixel may change, and the element that reaches the width may come twice (a horizontal mode
    // whose second run is 0 there).
    const std::size_t mostChanges = static_cast<std::size_t>(width) + 2;
    std::size_t changes = 0;  // lpCur[1..changes]
    lpCur[0] = 0;
    // a0 starts before the first pixel, white; the runs of a horizontal mode there count from pixel 0,
    // and a vertical mode there may not step left of pixel 0.
    int a0 = 0;
    bool beforeFirstPixel = true;
    int result = KDXT6_OK;

    while (a0 < width) {
        const bool black = changes % 2 == 1;
        // b1: the first entry of the reference right of a0 (any, before the first pixel) that changes to
        // the colour opposite a0's: to black at the odd entries, to white at the even ones. b2 follows it.
        std::size_t b1 = 1;
        if (!beforeFirstPixel) {
            while (lpRef[b1] <= a0) {
                ++b1;
            }
        }
        const bool changesToBlack = b1 % 2 == 1;
        if (changesToBlack == black) {
            ++b1;
        }
        const int b1At = lpRef[b1];
        const int b2At = lpRef[b1 + 1];

        const ModeCode* code = NextMode(in);
        if (code == nullptr) {
            result = KDXT6_BADCODE;
            break;
        }
        in.Use(code->bits);
        if (code->mode == Mode::kPass) {
            a0 = b2At;
        } else if (code->mode == Mode::kVertical) {
            const int a1 = b1At + code->offset;
            if (a1 > width || changes + 1 > mostChanges) {
                result = KDXT6_PASTWIDTH;
                break;
            }
            if (a1 < a0) {
                result = KDXT6_BADCODE;
                break;
            }
            lpCur[++changes] = static_cast<std::uint16_t>(a1);
            a0 = a1;
        } else {
            const int first = ReadRun(in, black ? 1 : 0, width);
            if (first < 0) {
                result = first;
                break;
            }
            const int second = ReadRun(in, black ? 0 : 1, width);
            if (second < 0) {
                result = second;
                break;
            }
            const int a1 = a0 + first;
            const int a2 = a1 + second;
            if (a2 > width || changes + 2 > mostChanges) {
                result = KDXT6_PASTWIDTH;
                break;
            }
            lpCur[++changes] = static_cast<std::uint16_t>(a1);
            lpCur[++changes] = static_cast<std::uint16_t>(a2);
            a0 = a2;
        }
        beforeFirstPixel = false;
    }

    const std::size_t inputBits = cbIn * 8;
    if (in.position > inputBits) {
        return KDXT6_SHORT;
    }
    if (result == KDXT6_BADCODE && in.position + kLongestRunCode > inputBits) {
        return KDXT6_SHORT;
    }
    if (result != KDXT6_OK) {
        return result;
    }
    for (std::size_t i = 1; i <= 4; ++i) {
        lpCur[changes + i] = wWidth;
    }
    lpCur[KDXT6_ListEntries(wWidth) - 2] = 0x7FFF;
    lpCur[KDXT6_ListEntries(wWidth) - 1] = 0x7FFF;
    *pwCount = static_cast<std::uint16_t>(changes + 5);
    *pcbUsed = (in.position + 7) / 8;
    return KDXT6_OK;
}

void FillRow(const std::uint16_t* lpList, std::uint16_t wWidth, std::uint8_t* lpRow) {
    for (std::size_t k = 1; lpList[k] < wWidth; k += 2) {
        for (int x = lpList[k]; x < lpList[k + 1] && x < wWidth; ++x) {
            lpRow[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
}

std::string ResultName(int result) {
    switch (result) {
        case KDXT6_OK:
            return "KDXT6_OK";
        case KDXT6_BADCODE:
            return "KDXT6_BADCODE";
        case KDXT6_PASTWIDTH:
            return "KDXT6_PASTWIDTH";
        case KDXT6_SHORT:
            return "KDXT6_SHORT";
        default:
            return "result " + std::to_string(result);
    }
}

namespace {

std::string ListText(const std::vector<std::uint16_t>& list, std::size_t entries) {
    std::ostringstream out;
    out << "{";
    for (std::size_t i = 0; i < entries && i < list.size(); ++i) {
        out << (i == 0 ? "" : ", ") << list[i];
    }
    out << "}";
    return out.str();
}

}  // namespace

Outcome CompareDecoders(const std::uint8_t* lpIn, std::size_t cbIn, const std::uint16_t* lpRef,
                        std::uint16_t wWidth, std::uint16_t* lpList) {
    const std::size_t entries = KDXT6_ListEntries(wWidth);
    std::vector<std::uint16_t> fast(entries, 0xEEEE), plain(entries, 0xEEEE);
    std::uint16_t fastCount = 0xEEEE, plainCount = 0xEEEE;
    std::size_t fastUsed = 0xEEEE, plainUsed = 0xEEEE;
    const int fastResult = KDXT6_DecodeRow(lpIn, cbIn, lpRef, fast.data(), wWidth, &fastCount, &fastUsed);
    const int plainResult = DecodeRow(lpIn, cbIn, lpRef, plain.data(), wWidth, &plainCount, &plainUsed);

    Outcome outcome;
    outcome.result = plainResult;
    outcome.count = plainCount;
    outcome.used = plainUsed;
    std::ostringstream why;
    if (fastResult != plainResult) {
        why << "result: KDXT6_DecodeRow " << ResultName(fastResult) << ", plain decoder "
            << ResultName(plainResult) << "\n";
    } else if (plainResult == KDXT6_OK) {
        if (fastUsed != plainUsed) {
            why << "bytes used: KDXT6_DecodeRow " << fastUsed << ", plain decoder " << plainUsed << "\n";
        }
        const bool sameMarkers = fast[entries - 2] == 0x7FFF && fast[entries - 1] == 0x7FFF;
        if (fastCount != plainCount || !sameMarkers ||
            !std::equal(plain.begin(), plain.begin() + plainCount, fast.begin())) {
            why << "list: KDXT6_DecodeRow " << fastCount << " entries "
                << ListText(fast, std::min<std::size_t>(fastCount, entries)) << ", end markers "
                << fast[entries - 2] << " " << fast[entries - 1] << "\n      plain decoder " << plainCount
                << " entries " << ListText(plain, plainCount) << "\n";
        }
    }
    outcome.difference = why.str();
    if (!outcome.difference.empty()) {
        outcome.difference += DescribeRow(lpIn, cbIn, lpRef, wWidth);
    } else if (plainResult == KDXT6_OK && lpList != nullptr) {
        std::copy(plain.begin(), plain.end(), lpList);
    }
    return outcome;
}

std::string CompareFills(const std::uint16_t* lpList, std::uint16_t wCount, std::uint16_t wWidth,
                         const std::uint8_t* lpBefore) {
    const std::size_t bytes = (static_cast<std::size_t>(wWidth) + 7) / 8;
    constexpr std::size_t kGuard = 16;
    std::vector<std::uint8_t> expected(lpBefore, lpBefore + bytes);
    FillRow(lpList, wWidth, expected.data());
    std::ostringstream why;
    for (const std::uint16_t count : {wCount, std::uint16_t{5}, std::uint16_t{0xFFFF}}) {
        std::vector<std::uint8_t> exact(lpBefore, lpBefore + bytes);
        KDXT6_FillRow(lpList, count, wWidth, exact.data());
        std::vector<std::uint8_t> guarded(lpBefore, lpBefore + bytes);
        guarded.resize(bytes + kGuard, 0xA5);
        KDXT6_FillRow(lpList, count, wWidth, guarded.data());
        for (std::size_t i = 0; i < bytes + kGuard; ++i) {
            const std::uint8_t want = i < bytes ? expected[i] : 0xA5;
            if ((i < bytes && exact[i] != want) || guarded[i] != want) {
                why << "fill with count " << count << " (list of " << wCount << " entries), width " << wWidth
                    << ": byte " << i << " is " << int{i < bytes ? exact[i] : guarded[i]} << ", not "
                    << int{want} << "\n";
                break;
            }
        }
    }
    return why.str();
}

std::string DescribeRow(const std::uint8_t* lpIn, std::size_t cbIn, const std::uint16_t* lpRef,
                        std::uint16_t wWidth) {
    std::ostringstream out;
    out << "width " << wWidth << ", reference changes {";
    for (std::size_t i = 1; lpRef[i] < wWidth; ++i) {
        out << (i == 1 ? "" : ", ") << lpRef[i];
    }
    out << "}, input " << cbIn << " bytes {";
    for (std::size_t i = 0; i < cbIn; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", lpIn[i]);
        out << (i == 0 ? "" : ", ") << hex;
    }
    out << "}\n";
    return out.str();
}

}  // namespace t6plain
