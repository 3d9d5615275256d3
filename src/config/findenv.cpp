// The master environment, reached through the memory control block chain (findenv.h).
//
// DOS keeps a 16-byte header in front of every block of conventional memory: the flag 'M' (another
// block follows) or 'Z' (the last one), the owner's PSP segment and the size in paragraphs. The list
// of lists (function 52h) is preceded by the segment of the first header. The command interpreter's
// environment is the first block, owned by a program but not holding that program itself, whose
// strings are all printable and include COMSPEC.
#include "src/config/findenv.h"

#include <cstring>

#include "platform/dos/dos.h"

std::uint16_t g_wSizeEnvSpace;

namespace {

struct MCB {
    char cFlag;
    std::uint16_t wOwner;
    std::uint16_t wSize;
};

bool ReadMcb(std::uint16_t segment, MCB* mcb) {
    const std::uint8_t* p = dos::FarPointer(segment, 0);
    if (p == nullptr) {
        return false;
    }
    mcb->cFlag = static_cast<char>(p[0]);
    mcb->wOwner = static_cast<std::uint16_t>(p[1] | p[2] << 8);
    mcb->wSize = static_cast<std::uint16_t>(p[3] | p[4] << 8);
    return true;
}

bool NotAscii(char c) {
    return c >= 1 && c <= 31;
}

const char kComspec[] = "COMSPEC=";

}  // namespace

std::uint16_t LocateGlobalEnv(std::uint16_t* lpwSize) {
    std::uint16_t listSegment = 0;
    std::uint16_t listOffset = 0;
    dos::GetListOfLists(&listSegment, &listOffset);
    const std::uint8_t* before = dos::FarPointer(listSegment, static_cast<std::uint16_t>(listOffset - 2));
    if (before == nullptr) {
        return 0;
    }
    const std::uint16_t wFirstMCB = static_cast<std::uint16_t>(before[0] | before[1] << 8);

    std::uint16_t wFound = 0;
    std::uint16_t wFoundSize = 0;
    std::uint16_t segment = wFirstMCB;
    while (segment < 0xA000 && wFound == 0) {
        MCB mcb;
        if (!ReadMcb(segment, &mcb)) {
            break;
        }
        if (mcb.cFlag == 'M' && mcb.wOwner >= wFirstMCB && mcb.wOwner != segment + 1) {
            // The strings of the block; the last COMSPEC string met before the closing empty string
            // decides, and a string that leaves the block or is not text clears the finding.
            const std::uint32_t limit = 16u + 16u * mcb.wSize;
            std::uint32_t offset = 16;
            for (;;) {
                const std::uint8_t* start = dos::FarPointer(segment, 0);
                if (start == nullptr || offset >= limit || start[offset] == 0) {
                    break;
                }
                const char* text = reinterpret_cast<const char*>(start + offset);
                std::uint32_t length = 0;
                bool bad = false;
                while (offset + length < limit && text[length] != 0) {
                    bad = bad || NotAscii(text[length]);
                    ++length;
                }
                if (offset + length >= limit || bad) {
                    wFound = 0;
                    if (offset + length >= limit) {
                        break;
                    }
                } else if (std::strncmp(text, kComspec, sizeof kComspec - 1) == 0) {
                    wFound = static_cast<std::uint16_t>(segment + 1);
                    wFoundSize = static_cast<std::uint16_t>(mcb.wSize * 16u);
                }
                offset += length + 1;
            }
        }
        if (mcb.cFlag != 'M' && mcb.cFlag != 'Z') {
            break;
        }
        if (mcb.cFlag == 'Z') {
            break;
        }
        segment = static_cast<std::uint16_t>(segment + mcb.wSize + 1);
    }
    if (wFound != 0) {
        *lpwSize = wFoundSize;
    }
    return wFound;
}

char* GetGlobalEnv(const char* lpVarName) {
    g_wSizeEnvSpace = 0;
    const std::uint16_t segment = LocateGlobalEnv(&g_wSizeEnvSpace);
    if (segment == 0) {
        g_wSizeEnvSpace = 0;
        return nullptr;
    }
    char* block = reinterpret_cast<char*>(dos::FarPointer(segment, 0));
    const std::size_t nameLength = std::strlen(lpVarName);
    std::size_t offset = 0;
    while (offset < g_wSizeEnvSpace) {
        char* text = block + offset;
        if (*text == '\0') {
            return std::strcmp(lpVarName, "end") == 0 ? text : nullptr;
        }
        if (std::strncmp(text, lpVarName, nameLength) == 0 && text[nameLength] == '=') {
            return text + nameLength + 1;
        }
        offset += std::strlen(text) + 1;
    }
    return nullptr;
}

int PutGlobalEnv(char* lpString) {
    char* equals = std::strchr(lpString, '=');
    if (equals == nullptr) {
        return 3;
    }
    *equals = '\0';
    const char* lpOldVal = GetGlobalEnv(lpString);
    char* lpEndEnv = GetGlobalEnv("end");
    *equals = '=';
    if (g_wSizeEnvSpace == 0 || lpEndEnv == nullptr) {
        return 1;
    }
    if (lpOldVal != nullptr) {
        return 4;
    }
    const char* block = reinterpret_cast<const char*>(dos::FarPointer(LocateGlobalEnv(&g_wSizeEnvSpace), 0));
    const long room = static_cast<long>(g_wSizeEnvSpace) - (lpEndEnv - block) - 2;
    if (static_cast<long>(std::strlen(lpString)) > room) {
        return 2;
    }
    const std::size_t length = std::strlen(lpString);
    std::memcpy(lpEndEnv, lpString, length + 1);
    lpEndEnv[length + 1] = '\0';
    return 0;
}
