// A walk of the memory control block chain written for the tests, from the list of lists on, as
// any DOS program would do it: the blocks in order, and the master environment (the first block
// owned by another program's PSP that holds COMSPEC).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace dostest {

struct Block {
    std::uint16_t segment;
    char flag;
    std::uint16_t owner;
    std::uint16_t paragraphs;
};

inline std::uint16_t Word(std::uint16_t segment, std::uint16_t offset) {
    const std::uint8_t* p = dos::FarPointer(segment, offset);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::vector<Block> WalkChain() {
    std::uint16_t lolSegment = 0, lolOffset = 0;
    dos::GetListOfLists(&lolSegment, &lolOffset);
    std::uint16_t segment = Word(lolSegment, static_cast<std::uint16_t>(lolOffset - 2));
    std::vector<Block> blocks;
    while (segment < 0xA000 && blocks.size() < 1000) {
        const std::uint8_t* header = dos::FarPointer(segment, 0);
        Block block{segment, static_cast<char>(header[0]), Word(segment, 1), Word(segment, 3)};
        blocks.push_back(block);
        if (block.flag != 'M') {
            break;
        }
        segment = static_cast<std::uint16_t>(segment + block.paragraphs + 1);
    }
    return blocks;
}

// The data segment of the master environment, or 0.
inline std::uint16_t MasterEnvironment(std::uint16_t* bytes) {
    const std::vector<Block> blocks = WalkChain();
    const std::uint16_t first = blocks.empty() ? 0 : blocks.front().segment;
    for (const Block& block : blocks) {
        if (block.flag != 'M' || block.owner < first || block.owner == block.segment + 1) {
            continue;
        }
        const char* data =
            reinterpret_cast<const char*>(dos::FarPointer(static_cast<std::uint16_t>(block.segment + 1), 0));
        for (std::size_t at = 0; at < block.paragraphs * 16u && data[at] != '\0';
             at += std::strlen(data + at) + 1) {
            if (std::strncmp(data + at, "COMSPEC=", 8) == 0) {
                *bytes = static_cast<std::uint16_t>(block.paragraphs * 16);
                return static_cast<std::uint16_t>(block.segment + 1);
            }
        }
    }
    return 0;
}

inline std::vector<std::string> EnvironmentStrings(std::uint16_t segment, std::uint16_t bytes) {
    std::vector<std::string> strings;
    const char* data = reinterpret_cast<const char*>(dos::FarPointer(segment, 0));
    for (std::size_t at = 0; at < bytes && data[at] != '\0'; at += std::strlen(data + at) + 1) {
        strings.emplace_back(data + at);
    }
    return strings;
}

// Appends NAME=value to the master environment; false when there is no room.
inline bool AppendToMasterEnvironment(const std::string& text) {
    std::uint16_t bytes = 0;
    const std::uint16_t segment = MasterEnvironment(&bytes);
    if (segment == 0) {
        return false;
    }
    char* data = reinterpret_cast<char*>(dos::FarPointer(segment, 0));
    std::size_t end = 0;
    while (end < bytes && data[end] != '\0') {
        end += std::strlen(data + end) + 1;
    }
    if (end + text.size() + 2 > bytes) {
        return false;
    }
    std::memcpy(data + end, text.c_str(), text.size() + 1);
    data[end + text.size() + 1] = '\0';
    return true;
}

}  // namespace dostest
