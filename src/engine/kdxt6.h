// Two-dimensional coding of ITU-T T.6 (modified modified READ), one row at a time.
//
// A row is held as a change list of 16-bit pixel positions: entry 0 is 0, then the positions where
// the colour changes (white to black first, then alternating), then the row width W at least four
// times, so that the decoder can look two changes past any position without a bounds check. The
// row decoder reads one row's codes, most significant bit first, against the reference row's list
// and writes the coded row's list; it never reads outside the input or the reference and never writes
// past KDXT6_ListEntries(W) entries of the coded row's list.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of KDXT6_DecodeRow.
inline constexpr int KDXT6_OK = 0;
inline constexpr int KDXT6_BADCODE = -3;    // a mode code of six 0 bits (EOL, extension) or a bad run code
inline constexpr int KDXT6_PASTWIDTH = -4;  // a changing element past W, or more changes than a row holds
inline constexpr int KDXT6_SHORT = -5;      // the row's codes go on past the end of the input

// Entries a change list of a row of wWidth pixels may need, end markers included.
inline constexpr std::size_t KDXT6_ListEntries(std::uint16_t wWidth) {
    return static_cast<std::size_t>(wWidth) + 10;
}

// Decodes the codes of one row from lpIn (cbIn bytes) against lpRef into lpCur, starting at a0 before
// the first pixel with the colour white and ending when a changing element reaches wWidth. lpRef must
// be a change list as above whose entries do not decrease and do not exceed wWidth. On KDXT6_OK,
// *pwCount is the entries of lpCur (changes + 5) and *pcbUsed the bytes of which a bit was used.
int KDXT6_DecodeRow(const std::uint8_t* lpIn, std::size_t cbIn, const std::uint16_t* lpRef,
                    std::uint16_t* lpCur, std::uint16_t wWidth, std::uint16_t* pwCount, std::size_t* pcbUsed);

// Makes a usable reference list in lpOut (KDXT6_ListEntries(wWidth) entries) from a stored change list
// of wCount entries: its changes below wWidth as long as they do not decrease, then wWidth five times
// and the two 0x7FFF end markers. Returns the entries before the markers.
std::uint16_t KDXT6_LoadReference(const std::uint16_t* lpList, std::uint16_t wCount, std::uint16_t wWidth,
                                  std::uint16_t* lpOut);

// The all-white row 0, W, W, W, W, W (with end markers) into lpOut; returns 6.
std::uint16_t KDXT6_WhiteRow(std::uint16_t wWidth, std::uint16_t* lpOut);

// ORs black into lpRow between the 1st and 2nd, 3rd and 4th, ... changing elements of lpList. wCount is
// the list's entries as KDXT6_DecodeRow gives them (changes + 5); it only chooses the way of filling.
void KDXT6_FillRow(const std::uint16_t* lpList, std::uint16_t wCount, std::uint16_t wWidth,
                   std::uint8_t* lpRow);

// The T.4 run-length codes, as the Recommendation writes them (for tests and encoders).
struct tagKdxT4Code {
    const char* szBits;    // the code's bits, first bit first
    std::uint16_t wRun;    // run length: below 64 a terminating code, else a make-up code
    std::uint8_t cColour;  // 0 white, 1 black, 2 both (the extended make-up codes)
};
// All white, black and shared codes; *pwCount receives their number.
const tagKdxT4Code* KDXT6_RunCodes(std::uint16_t* pwCount);
