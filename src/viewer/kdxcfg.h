// The configuration file "PAGELOTD.CFG" and the print settings of a run.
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
    char szVersion[20];      // format version, terminated: must be exactly "1.0a"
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

inline constexpr char kPLcfgVersion[] = "1.0a";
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

// The printers and ports an index of the record names. The printer code of the print job is the
// printer index times 256.
inline constexpr int kPrinterCount = 11;
inline constexpr int kPortCount = 8;
extern const char* const g_aPrinterNames[kPrinterCount];
extern const char* const g_aPortNames[kPortCount];

// The print settings of the run: filled at start-up from the configuration, changed by the print
// and printer-setup dialogs.
struct tagPrintSettings {
    std::uint16_t wPrinter;     // index into the printer list
    std::uint16_t wPort;        // index into the port list
    const char* lpPrinterName;  // the printer list entry of that index
    const char* lpPortName;     // the port list entry of that index
    std::uint16_t wFirstPage;   // first page to print, from 1
    std::uint16_t wLastPage;    // last page to print, from 1
    std::uint16_t wCopies;      // number of copies
    std::uint16_t wCollate;     // 0x8000 when copies are collated, else 0
    std::uint8_t cQuality;      // 0 draft, 1 letter quality
    std::uint8_t cRangeChoice;  // page-range choice of the print dialog, 0 to 3
};

// Finds the base directory, checks its TEMP directory, reads and checks the configuration record and
// fills the print settings: 1, or 0 after printing why to standard output.
std::int16_t ReadConfigFile();
// Writes the printer and port of the print settings into the record and the record into
// "PAGELOTD.CFG" in the parent directory of the temporary directory: 1 when all 293 bytes were
// written.
std::int16_t WriteConfigFile();
