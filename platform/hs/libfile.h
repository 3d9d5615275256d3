// The screen library file (".LBR"), version 1. Little-endian throughout.
//
//   header, 20 bytes:   "HSLB", u16 version (1), u16 member count, u32 directory offset,
//                       u32 file length, u32 CRC-32 of the directory
//   members:            one block each, at the offsets the directory gives
//   directory:          26 bytes a member: name (13 bytes, "NAME.EXT" padded with 0), u8 kind
//                       (1 screen, 2 icon, 3 menu), u32 offset, u32 length, u32 CRC-32 of the block
//
// A block encodes its record field by field (platform/hs/README.md lists them). Reading checks every
// length, offset and checksum and decodes every member before it answers, so a damaged file is
// refused whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hs/model.h"

namespace hs {

inline constexpr std::uint16_t kLibraryVersion = 1;

std::vector<std::uint8_t> WriteLibrary(const Library& library);

// False, with the reason in `error`, for anything but an intact file of this version.
// `wrongVersion` is set when the file is a library of another version.
bool ReadLibrary(const std::uint8_t* data, std::size_t size, Library* library, std::string* error,
                 bool* wrongVersion = nullptr);

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// One screen record alone (the screen-image files keep the windows they hold).
std::vector<std::uint8_t> EncodeScreen(const Screen& screen);
bool DecodeScreen(const std::uint8_t* data, std::size_t size, Screen* screen);

}  // namespace hs
