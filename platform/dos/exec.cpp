// Conventional memory around a child program, as DOS handles it for EXEC (4Bh) and for the end of
// a program (4Ch), for a program that moves itself out of the way while its child runs.
//
// A program that swaps itself out writes its blocks (its copy of the environment and its PSP block)
// elsewhere and frees them; DOS then merges neighbouring free blocks. EXEC gives the child a copy of
// the environment in the first free block that holds it (the strings, a word 1 and the program's
// path) and the largest free block for its PSP and code. When the child ends, DOS frees every block
// it owns. The parent then claims its old blocks again, which works only while that memory is free.
#include <algorithm>
#include <cstring>

#include "platform/dos/machine.h"
#include "platform/dos/program.h"

namespace dos {
namespace {

constexpr std::uint16_t kDosOwner = 0x0008;
constexpr std::uint16_t kTop = 0xA000;

struct Mcb {
    std::uint16_t segment;
    char flag;
    std::uint16_t owner;
    std::uint16_t size;
};

std::uint16_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t* At(std::uint16_t segment) {
    return FarPointer(segment, 0);
}

std::uint16_t FirstMcb() {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    GetListOfLists(&segment, &offset);
    return Get16(FarPointer(segment, static_cast<std::uint16_t>(offset - 2)));
}

// The chain as it is now; empty when it is broken.
std::vector<Mcb> Chain() {
    std::vector<Mcb> chain;
    std::uint16_t segment = FirstMcb();
    while (segment < kTop && chain.size() < 4096) {
        const std::uint8_t* p = At(segment);
        if (p == nullptr || (p[0] != 'M' && p[0] != 'Z')) {
            return {};
        }
        chain.push_back({segment, static_cast<char>(p[0]), Get16(p + 1), Get16(p + 3)});
        if (p[0] == 'Z') {
            return chain;
        }
        segment = static_cast<std::uint16_t>(segment + Get16(p + 3) + 1);
    }
    return {};
}

void PutMcb(std::uint16_t segment, char flag, std::uint16_t owner, std::uint16_t size, const char* name) {
    std::uint8_t* p = At(segment);
    std::memset(p, 0, 16);
    p[0] = static_cast<std::uint8_t>(flag);
    Put16(p + 1, owner);
    Put16(p + 3, size);
    std::memcpy(p + 8, name, std::min<std::size_t>(std::strlen(name), 8));
}

// Joins free blocks that follow each other.
void MergeFree() {
    std::vector<Mcb> chain = Chain();
    for (std::size_t i = 0; i + 1 < chain.size();) {
        if (chain[i].owner == 0 && chain[i + 1].owner == 0) {
            chain[i].size = static_cast<std::uint16_t>(chain[i].size + chain[i + 1].size + 1);
            chain[i].flag = chain[i + 1].flag;
            std::uint8_t* p = At(chain[i].segment);
            p[0] = static_cast<std::uint8_t>(chain[i].flag);
            Put16(p + 3, chain[i].size);
            chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
}

// Takes `paragraphs` from the start of the free block `mcb` (the whole block when `paragraphs` is 0
// or leaves no room for another header) for `owner`.
void Claim(const Mcb& mcb, std::uint16_t paragraphs, std::uint16_t owner, const char* name) {
    if (paragraphs == 0 || paragraphs + 1 >= mcb.size) {
        PutMcb(mcb.segment, mcb.flag, owner, mcb.size, name);
        return;
    }
    PutMcb(mcb.segment, 'M', owner, paragraphs, name);
    const auto rest = static_cast<std::uint16_t>(mcb.segment + paragraphs + 1);
    PutMcb(rest, mcb.flag, 0, static_cast<std::uint16_t>(mcb.size - paragraphs - 1), "");
}

std::uint16_t ShellPsp() {
    // The first block that owns itself: the command interpreter.
    for (const Mcb& mcb : Chain()) {
        if (mcb.owner == mcb.segment + 1) {
            return mcb.owner;
        }
    }
    return 0;
}

}  // namespace

std::vector<SavedBlock> SwapOutProgramBlocks() {
    std::vector<SavedBlock> saved;
    const std::uint16_t psp = GetPsp();
    for (const Mcb& mcb : Chain()) {
        if (mcb.owner != psp) {
            continue;
        }
        const std::uint8_t* p = At(mcb.segment);
        saved.push_back({mcb.segment, std::vector<std::uint8_t>(p, p + 16 + 16u * mcb.size)});
    }
    for (const SavedBlock& block : saved) {
        Put16(At(block.segment) + 1, 0);
    }
    MergeFree();
    return saved;
}

std::uint16_t LoadChildBlocks(const std::string& environment, const std::string& programPath,
                              const std::string& tail, std::uint16_t* childPsp) {
    // The environment copy: the strings, their closing zero, a word 1 and the program's path.
    std::string envBlock = environment;
    envBlock += std::string("\x01\x00", 2) + programPath + '\0';
    const auto envParagraphs = static_cast<std::uint16_t>((envBlock.size() + 15) / 16);
    std::vector<Mcb> chain = Chain();
    auto fits = std::find_if(chain.begin(), chain.end(),
                             [&](const Mcb& m) { return m.owner == 0 && m.size > envParagraphs; });
    if (fits == chain.end()) {
        return Fail(kInsufficientMemory);
    }
    const std::uint16_t envSegment = fits->segment;
    Claim(*fits, envParagraphs, 0xFFFF, "");  // its owner is set once the PSP is known
    std::memcpy(At(static_cast<std::uint16_t>(envSegment + 1)), envBlock.data(), envBlock.size());

    chain = Chain();
    auto largest = std::max_element(chain.begin(), chain.end(), [](const Mcb& a, const Mcb& b) {
        return (a.owner == 0 ? a.size : 0) < (b.owner == 0 ? b.size : 0);
    });
    if (largest == chain.end() || largest->owner != 0 || largest->size < 0x100) {
        Put16(At(envSegment) + 1, 0);
        MergeFree();
        return Fail(kInsufficientMemory);
    }
    const auto psp = static_cast<std::uint16_t>(largest->segment + 1);
    std::string name = programPath.substr(programPath.find_last_of("\\:") + 1);
    name = name.substr(0, name.find('.'));
    Claim(*largest, 0, psp, name.c_str());
    Put16(At(envSegment) + 1, psp);

    std::uint8_t* p = At(psp);
    std::memset(p, 0, 256);
    p[0] = 0xCD;  // INT 20h
    p[1] = 0x20;
    Put16(p + 0x02, static_cast<std::uint16_t>(psp + largest->size));
    Put16(p + 0x16, GetPsp() != 0 ? GetPsp() : ShellPsp());
    Put16(p + 0x2C, static_cast<std::uint16_t>(envSegment + 1));
    p[0x50] = 0xCD;  // INT 21h, RETF
    p[0x51] = 0x21;
    p[0x52] = 0xCB;
    const std::size_t tailLength = std::min<std::size_t>(tail.size(), 126);
    p[0x80] = static_cast<std::uint8_t>(tailLength);
    std::memcpy(p + 0x81, tail.data(), tailLength);
    p[0x81 + tailLength] = 0x0D;
    *childPsp = psp;
    return kOk;
}

void ClaimMemoryAtBoot() {
    Machine& machine = TheMachine();
    if (machine.memory == nullptr || machine.programPsp != 0) {
        return;
    }
    std::string environment;
    for (const auto& [name, value] : MasterEnvironmentStrings(machine)) {
        environment += name + "=" + value;
        environment += '\0';
    }
    environment += '\0';
    std::uint16_t psp = 0;
    if (LoadChildBlocks(environment, "C:\\PROGRAM.EXE", "", &psp) == kOk) {
        machine.programPsp = psp;
    }
}

void FreeChildBlocks() {
    // Whatever a program owns now is the child's (or its own children's): the parent's blocks are out.
    const std::uint16_t shell = ShellPsp();
    for (const Mcb& mcb : Chain()) {
        if (mcb.owner != 0 && mcb.owner != kDosOwner && mcb.owner != shell) {
            Put16(At(mcb.segment) + 1, 0);
        }
    }
    MergeFree();
}

bool SwapInProgramBlocks(const std::vector<SavedBlock>& saved) {
    if (saved.empty()) {
        return true;
    }
    // The blocks must fall inside one free block, as they were freed.
    const std::vector<Mcb> chain = Chain();
    const auto first = saved.front().segment;
    const SavedBlock& lastBlock = saved.back();
    const auto end = static_cast<std::uint32_t>(lastBlock.segment) + lastBlock.bytes.size() / 16;
    const Mcb* free = nullptr;
    for (const Mcb& mcb : chain) {
        if (mcb.owner == 0 && mcb.segment <= first &&
            static_cast<std::uint32_t>(mcb.segment) + mcb.size + 1 >= end) {
            free = &mcb;
        }
    }
    if (free == nullptr) {
        return false;
    }
    const Mcb region = *free;
    const std::uint32_t regionEnd = static_cast<std::uint32_t>(region.segment) + region.size + 1;
    std::uint32_t at = region.segment;
    for (const SavedBlock& block : saved) {
        if (block.segment > at) {
            // The free gap before the block keeps a header of its own.
            PutMcb(static_cast<std::uint16_t>(at), 'M', 0, static_cast<std::uint16_t>(block.segment - at - 1),
                   "");
        }
        std::memcpy(At(block.segment), block.bytes.data(), block.bytes.size());
        At(block.segment)[0] = 'M';
        at = static_cast<std::uint32_t>(block.segment + block.bytes.size() / 16);
    }
    if (at < regionEnd) {
        PutMcb(static_cast<std::uint16_t>(at), region.flag, 0, static_cast<std::uint16_t>(regionEnd - at - 1),
               "");
    } else {
        At(lastBlock.segment)[0] = static_cast<std::uint8_t>(region.flag);
    }
    return true;
}

}  // namespace dos
