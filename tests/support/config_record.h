// The configuration record "PAGELOTD.CFG" as the installer writes it: made by the system's own encoder
// (src/config/kdxcfgrec.h), for tests that lay out an installed viewer by hand, or laid out byte by
// byte, for the tests of the encoder and of the record's readers.
#pragma once

#include <string>

namespace testsupport {

// The 293 bytes of a record: the version (the product's by default), the printer and port indexes and
// the temporary directory; the print-file field zero, as the installer leaves it.
std::string ConfigRecord(int printer, int port, const std::string& tempDir, const std::string& version = "");

// The same 293 bytes laid out by hand at their offsets, without the encoder, and with every field
// distinct: the print-file field holds 0xA0, 0xA1, ..., which a reader keeps unchanged.
std::string HandLaidConfigRecord(const std::string& version = "1.0a", int printer = 3, int port = 1,
                                 const std::string& dir = "C:\\PL\\TEMP");

}  // namespace testsupport
