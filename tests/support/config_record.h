// The configuration record "PAGELOTD.CFG" as the installer writes it, made by the system's own encoder
// (src/config/kdxcfgrec.h), for tests that lay out an installed viewer by hand.
#pragma once

#include <string>

namespace testsupport {

// The 293 bytes of a record: the version (the product's by default), the printer and port indexes and
// the temporary directory; the print-file field zero, as the installer leaves it.
std::string ConfigRecord(int printer, int port, const std::string& tempDir, const std::string& version = "");

}  // namespace testsupport
