#include "tests/support/config_record.h"

#include <cstdint>
#include <cstdio>

#include "src/config/kdxcfgrec.h"

namespace testsupport {

std::string ConfigRecord(int printer, int port, const std::string& tempDir, const std::string& version) {
    PLcfg cfg{};
    std::snprintf(cfg.szVersion, sizeof cfg.szVersion, "%s", version.empty() ? kPagelotVersion : version.c_str());
    cfg.iPLPrntr = static_cast<std::int16_t>(printer);
    cfg.iPLPort = static_cast<std::int16_t>(port);
    std::snprintf(cfg.szPLDir, sizeof cfg.szPLDir, "%s", tempDir.c_str());
    std::uint8_t bytes[kPLcfgBytes];
    EncodeConfigRecord(&cfg, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace testsupport
