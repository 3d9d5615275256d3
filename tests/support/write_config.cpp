// write_config FILE PRINTER PORT TEMPDIR: writes the configuration record "PAGELOTD.CFG" as the
// installer would (for scripts that lay out an installed viewer by hand). Status 0, or 1 with a
// message.
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "tests/support/config_record.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: write_config FILE PRINTER PORT TEMPDIR\n";
        return 1;
    }
    const std::string record = testsupport::ConfigRecord(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    std::ofstream out(argv[1], std::ios::binary);
    if (!(out << record) || !out.flush()) {
        std::cerr << "write_config: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
