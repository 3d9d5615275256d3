// The configuration file "PAGELOTD.CFG": the record the installer writes and the viewer reads.
//
// The file holds exactly one record PLcfg of 293 bytes, fields packed without gaps, numbers
// little-endian. The installer writes it; the viewer reads it at start-up and writes it back after
// printer setup, into the parent directory of its temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct PLcfg {
    char szVersion[20];      // format version, terminated: must be exactly kPagelotVersion
    std::int16_t iPLPrntr;   // index into the printer list
    std::int16_t iPLPort;    // index into the port list
    char szPLPrintFile[13];  // 13 zero bytes from the installer; kept unchanged, not used
    char szPLDir[256];       // full path of the temporary directory, terminated
};
#pragma pack(pop)

inline constexpr std::size_t kPLcfgBytes = 293;
static_assert(sizeof(PLcfg) == kPLcfgBytes);
static_assert(offsetof(PLcfg, szVersion) == 0);
static_assert(offsetof(PLcfg, iPLPrntr) == 20);
static_assert(offsetof(PLcfg, iPLPort) == 22);
static_assert(offsetof(PLcfg, szPLPrintFile) == 24);
static_assert(offsetof(PLcfg, szPLDir) == 37);

// The product's version: the installer and the viewer's About box show it, and the record carries it
// as its format version.
inline constexpr char kPagelotVersion[] = "1.0a";
inline constexpr char kPLcfgFileName[] = "PAGELOTD.CFG";

// The record from the 293 bytes of the file, and back.
inline void DecodeConfigRecord(const std::uint8_t* bytes, PLcfg* cfg) {
    std::memcpy(cfg->szVersion, bytes + 0, sizeof cfg->szVersion);
    cfg->iPLPrntr = static_cast<std::int16_t>(bytes[20] | (bytes[21] << 8));
    cfg->iPLPort = static_cast<std::int16_t>(bytes[22] | (bytes[23] << 8));
    std::memcpy(cfg->szPLPrintFile, bytes + 24, sizeof cfg->szPLPrintFile);
    std::memcpy(cfg->szPLDir, bytes + 37, sizeof cfg->szPLDir);
}
inline void EncodeConfigRecord(const PLcfg* cfg, std::uint8_t* bytes) {
    std::memcpy(bytes + 0, cfg->szVersion, sizeof cfg->szVersion);
    const auto printer = static_cast<std::uint16_t>(cfg->iPLPrntr);
    const auto port = static_cast<std::uint16_t>(cfg->iPLPort);
    bytes[20] = static_cast<std::uint8_t>(printer & 0xFF);
    bytes[21] = static_cast<std::uint8_t>(printer >> 8);
    bytes[22] = static_cast<std::uint8_t>(port & 0xFF);
    bytes[23] = static_cast<std::uint8_t>(port >> 8);
    std::memcpy(bytes + 24, cfg->szPLPrintFile, sizeof cfg->szPLPrintFile);
    std::memcpy(bytes + 37, cfg->szPLDir, sizeof cfg->szPLDir);
}
