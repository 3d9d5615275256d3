/*
 * Builds configuration records as raw byte strings in two independent ways. One fills a PLcfg and
 * passes it through EncodeConfigRecord, the other places each byte at its offset without the
 * encoder. A fault in the encoder therefore cannot also shape the hand-made record.
 */
#include "tests/support/config_record.h"

#include <cstdint>
#include <cstdio>

#include "src/config/kdxcfgrec.h"

namespace testsupport {

std::string ConfigRecord(int printer, int port, const std::string& tempDir, const std::string& version) {
    // Value-initialised, so fields not set below reach the encoder as zeros.
    PLcfg cfg{};
    std::snprintf(cfg.szVersion, sizeof cfg.szVersion, "%s", version.empty() ? kPagelotVersion : version.c_str());
    cfg.iPLPrntr = static_cast<std::int16_t>(printer);
    cfg.iPLPort = static_cast<std::int16_t>(port);
    std::snprintf(cfg.szPLDir, sizeof cfg.szPLDir, "%s", tempDir.c_str());
    std::uint8_t bytes[kPLcfgBytes];
    EncodeConfigRecord(&cfg, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string HandLaidConfigRecord(const std::string& version, int printer, int port, const std::string& dir) {
    std::string bytes(kPLcfgBytes, '\0');
    bytes.replace(0, version.size(), version);
    // Both indexes are stored low byte first: a port of 0x0102 gives 02 at offset 22 and 01 at 23.
    bytes[20] = static_cast<char>(printer & 0xFF);
    bytes[21] = static_cast<char>(printer >> 8);
    bytes[22] = static_cast<char>(port & 0xFF);
    bytes[23] = static_cast<char>(port >> 8);
    for (int i = 0; i < 13; ++i) {
        bytes[24 + i] = static_cast<char>(0xA0 + i);
    }
    // Overwrites in place, so the record keeps its size only while dir fits in the bytes from
    // offset 37 on.
    bytes.replace(37, dir.size(), dir);
    return bytes;
}

}  // namespace testsupport
