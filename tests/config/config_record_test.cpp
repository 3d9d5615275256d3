// The configuration record "PAGELOTD.CFG": its layout, by the system's decoder and encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "src/config/kdxcfgrec.h"
#include "tests/support/config_record.h"

namespace {

TEST(ConfigRecord, FieldsLieAtTheirOffsetsLittleEndian) {
    // The two bytes of each number differ, so a decoder that swapped them would give 0x0201 for
    // 0x0102.
    const std::string bytes = testsupport::HandLaidConfigRecord("1.0a", 0x0102, 0x0304, "D:\\X");
    PLcfg cfg;
    DecodeConfigRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()), &cfg);
    EXPECT_STREQ(cfg.szVersion, "1.0a");
    EXPECT_EQ(cfg.iPLPrntr, 0x0102);
    EXPECT_EQ(cfg.iPLPort, 0x0304);
    // Where char is signed, this byte would compare as a negative number without the cast.
    EXPECT_EQ(static_cast<unsigned char>(cfg.szPLPrintFile[12]), 0xACu);
    EXPECT_STREQ(cfg.szPLDir, "D:\\X");

    std::uint8_t back[kPLcfgBytes];
    EncodeConfigRecord(&cfg, back);
    // Comparing the whole record covers bytes that no field check reads.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), sizeof back), bytes);
}

}  // namespace
