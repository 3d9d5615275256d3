// libFuzzer target: the T.6 row decoder and the row fill side by side with the plain decoder and fill
// of tests/engine/t6_plain. The input:
//   bytes 0-1  the row width, little-endian, modulo 6145 (0 to 6144 pixels)
//   byte 2     bit 0: the first reference is a change list from the bytes that follow (else white);
//              bit 1: a page, every row coded against the one decoded before it (else one row);
//              bits 2-7: the pattern of the bytes the rows are filled over
//   (bit 0)    a count n and n steps, each step added to the change before: the reference's changes,
//              taken as KDXT6_LoadReference takes a stored list (a step of 0 repeats a change)
//   the rest   the codes of the rows
// Any difference of result, list, count, bytes used or filled bytes aborts with the row as C++ text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/engine/kdxt6.h"
#include "tests/engine/t6_plain.h"

namespace {

[[noreturn]] void Differs(const std::string& what) {
    std::fprintf(stderr, "KDXT6 and the plain decoder differ:\n%s", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const auto width = static_cast<std::uint16_t>((data[0] | data[1] << 8) % 6145);
    const std::uint8_t flags = data[2];
    std::size_t at = 3;
    std::vector<std::uint16_t> reference(KDXT6_ListEntries(width));
    if ((flags & 1) != 0 && at < size) {
        std::vector<std::uint16_t> stored{0};
        const std::size_t steps = data[at++];
        for (std::size_t i = 0; i < steps && at < size; ++i) {
            stored.push_back(static_cast<std::uint16_t>(stored.back() + data[at++]));
        }
        KDXT6_LoadReference(stored.data(), static_cast<std::uint16_t>(stored.size()), width,
                            reference.data());
    } else {
        KDXT6_WhiteRow(width, reference.data());
    }

    std::vector<std::uint8_t> before((width + 7) / 8);
    for (std::size_t i = 0; i < before.size(); ++i) {
        before[i] = static_cast<std::uint8_t>((flags >> 2) * (i + 1) * 0x9D) & (flags | 0x0F);
    }
    const int rows = (flags & 2) != 0 ? 64 : 1;
    std::vector<std::uint16_t> decoded(KDXT6_ListEntries(width));
    for (int y = 0; y < rows && at <= size; ++y) {
        // Each row in a buffer of its own size, so that the sanitizer sees a read past its end.
        const std::vector<std::uint8_t> input(data + at, data + size);
        const t6plain::Outcome outcome =
            t6plain::CompareDecoders(input.data(), input.size(), reference.data(), width, decoded.data());
        if (!outcome.difference.empty()) {
            Differs(outcome.difference);
        }
        if (outcome.result != KDXT6_OK) {
            break;
        }
        if (const std::string fill =
                t6plain::CompareFills(decoded.data(), outcome.count, width, before.data());
            !fill.empty()) {
            Differs(fill + t6plain::DescribeRow(input.data(), input.size(), reference.data(), width));
        }
        reference.swap(decoded);
        at += outcome.used;
    }
    return 0;
}
