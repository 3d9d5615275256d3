// The row decoder: reads the compressed image of a page (or of a note image) from its document in
// chunks and decodes its row records into one-bit rows (1 = black, leftmost pixel in bit 7).
//
// The compressed image is a stream of row records, each starting on a byte boundary:
//   10xxxxxx  one row coded with T.6 two-dimensional codes against the row before (kdxt6.h), from the
//             next byte; the bits left in its last byte are not used
//   11nnnnnn  n + 1 blank rows
//   0x01      one uncompressed row: the row's bytes follow
//   0x03      filler of a row's bytes; no row
// After a blank or uncompressed row the next coded row is coded against a white row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/engine/kdxpd.h"
#include "src/status/kdxsts.h"

// Status codes reported here.
// compressed bytes cannot be read
inline constexpr KDXSTATUS KDXDD_STS_READ = KDXSTS_Code(0x22, KDXSTS_ERROR, 34);
// odd row count with doubled rows
inline constexpr KDXSTATUS KDXDD_STS_ODDROWS = KDXSTS_Code(0x0E, KDXSTS_FATAL, 93);
inline constexpr KDXSTATUS KDXDD_STS_BADDATA = KDXSTS_Code(0x0E, KDXSTS_FATAL, 106);  // a bad record or code

// Decode modes of a batch.
inline constexpr std::uint16_t KDXDD_MODE_DOUBLE = 0x0001;  // every decoded row is written twice
inline constexpr std::uint16_t KDXDD_MODE_OR = 0x0100;      // uncompressed rows are ORed in, not copied
inline constexpr std::uint16_t KDXDD_MODE_SKIP = 0x0200;    // no destination: rows are thrown away

// Error codes of a batch, as the report's text shows them.
inline constexpr int KDXDD_ERR_RECORD = -2;  // a record starts with a byte of no known kind
inline constexpr int KDXDD_ERR_CODE = -3;    // an invalid mode or run code
inline constexpr int KDXDD_ERR_WIDTH = -4;   // a changing element past the row width
inline constexpr int KDXDD_ERR_END = -5;     // the data ends before the page's last row
inline constexpr int KDXDD_ERR_EMPTY = -6;   // a page image of no width or no height

// Compressed bytes read from the file at a time.
inline constexpr std::uint16_t KDXDD_CHUNK = 8192;
// What KDXDD_DecodeBatch returns on failure.
inline constexpr std::uint16_t KDXDD_BATCH_FAILED = 0xFFFF;

// Decodes the next min(wRows, wPixHigh - wDDRowsSoFar) rows of the page into lpDest, one row every
// wStride bytes (a destination must start white: only black is written); with a null lpDest the rows
// are decoded and thrown away. 1, or 0 (reported; data that ends before the rows is a damaged page).
std::int16_t KDXDD_DecodeRows(tagKdxPageDescriptor* lpPage, std::uint8_t* lpDest, std::uint16_t wStride,
                              std::uint16_t wRows);

// Reports a damaged page image: message 106 with the text "%5d, %4x, %5d" of the error code, the bytes
// of the batch consumed before it and the batch's first row.
void KDXDD_ReportBadData(int iError, std::size_t cbConsumed, std::uint16_t wFirstRow);

// Moves the wBytesLeft unread bytes to the front of the read buffer and reads up to a chunk's worth
// more from the file; lpNearEnd becomes wMargin bytes before the end of the data (its end when the
// file has no more). 1, or 0 (reported).
std::int16_t KDXDD_Refill(tagKdxPageDescriptor* lpPage, tag_Compress* lpTrack, std::uint16_t wBytesLeft,
                          std::uint16_t wMargin);

// Decodes up to wRows rows from lpInput (valid up to lpInputEnd; no record starts after
// lpTrack->lpNearEnd). lpRefList / *lpRefCount: the reference row in, the last row out; *lplpWork:
// the change-list work buffer, obtained on first use. lpTrack->wRowsNotUnpacked receives the rows not
// reached. Returns the bytes consumed, or KDXDD_BATCH_FAILED (reported).
std::uint16_t KDXDD_DecodeBatch(tag_Compress* lpTrack, std::uint16_t wFirstRow, std::uint16_t wMode,
                                std::uint16_t wRows, std::uint16_t wRowBytes, std::uint16_t wStride,
                                std::uint8_t* lpDest, const std::uint8_t* lpInput,
                                const std::uint8_t* lpInputEnd, std::uint16_t* lpBlankRowsUsed,
                                std::uint16_t* lpRefCount, std::uint16_t* lpRefList,
                                std::uint16_t** lplpWork);
