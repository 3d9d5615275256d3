// Conventional memory: the first 640 KB of the PC, kept as the file memory.img of the machine and
// mapped shared by every program that runs on it, so that what one program writes there (a variable
// appended to the master environment) is seen by the others and by later runs.
//
// The first program run on a new machine lays it out as DOS would have left it after booting:
//   0000:0000  interrupt vectors
//   0040:0000  BIOS data area (ports, memory size, video mode, screen columns at 0040:004A)
//   0070:0000  DOS data; the list of lists at 0070:0026, the first MCB's segment at 0070:0024
//   0100:0000  MCB "M", owner 0008h (DOS system data)
//   0200:0000  MCB "M", the command interpreter's PSP block (it owns itself); PSP at 0201:0000
//   0300:0000  MCB "M", its environment (the master environment): COMSPEC and [environment]
//   ....       MCB "M", a free block (owner 0)
//   ....       MCB "M", the running program's environment (a copy)
//   ....       MCB "Z", the running program's PSP block, to the top of memory at A000:0000
// Every memory control block is 16 bytes: the flag 'M' or 'Z', the owner's PSP segment, the size in
// paragraphs (header not counted), and from DOS 4 on the owner's name at offset 8.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/machine.h"
#include "platform/dos/program.h"

namespace dos {
namespace {

constexpr std::size_t kMemoryBytes = 0xA0000;
constexpr std::uint16_t kDosDataSegment = 0x0070;
constexpr std::uint16_t kListOfListsOffset = 0x0026;
constexpr std::uint16_t kFirstMcb = 0x0100;
constexpr std::uint16_t kShellMcb = 0x0200;
constexpr std::uint16_t kShellBlockParagraphs = 0x00FF;
constexpr std::uint16_t kMasterMcb = kShellMcb + 1 + kShellBlockParagraphs;
constexpr std::uint16_t kShellPsp = kShellMcb + 1;
constexpr std::uint16_t kFreeParagraphs = 0x0040;
constexpr char kSignature[] = "PAGELOT MEMORY 1";

void Put16(std::uint8_t* memory, std::uint32_t at, std::uint16_t value) {
    memory[at] = static_cast<std::uint8_t>(value & 0xFF);
    memory[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
    return static_cast<std::uint32_t>(segment) * 16 + offset;
}

void PutMcb(std::uint8_t* memory, std::uint16_t segment, char flag, std::uint16_t owner,
            std::uint16_t paragraphs, const char* name) {
    const std::uint32_t at = Linear(segment, 0);
    std::memset(memory + at, 0, 16);
    memory[at] = static_cast<std::uint8_t>(flag);
    Put16(memory, at + 1, owner);
    Put16(memory, at + 3, paragraphs);
    std::memcpy(memory + at + 8, name, std::min<std::size_t>(std::strlen(name), 8));
}

// The environment strings, each ended by a zero, and the empty string that closes them.
std::string EnvironmentBlock(const Machine& machine) {
    std::string block = "COMSPEC=C:\\COMMAND.COM";
    block += '\0';
    for (const auto& [name, value] : machine.environment) {
        block += name + "=" + value;
        block += '\0';
    }
    block += '\0';
    return block;
}

std::uint16_t Paragraphs(std::size_t bytes) {
    return static_cast<std::uint16_t>((bytes + 15) / 16);
}

// Lays out memory that is all zero.
void LayOutZeroed(const Machine& machine, std::uint8_t* memory) {
    // BIOS data area.
    const std::uint32_t bios = Linear(0x0040, 0);
    const std::uint16_t comPorts[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    const std::uint16_t lptPorts[] = {0x378, 0x278, 0x3BC};
    for (int i = 0; i < 4; ++i) {
        Put16(memory, bios + 2 * i, comPorts[i]);
    }
    for (int i = 0; i < 3; ++i) {
        Put16(memory, bios + 8 + 2 * i, lptPorts[i]);
    }
    Put16(memory, bios + 0x10, 0xC027);  // equipment: 3 printers, 4 serial ports, colour 80 columns
    Put16(memory, bios + 0x13, 640);     // conventional memory in KB
    memory[bios + 0x49] = 3;             // video mode
    Put16(memory, bios + 0x4A, 80);      // screen columns
    memory[bios + 0x84] = 24;            // screen rows - 1

    // DOS data and the list of lists.
    const std::uint32_t dos = Linear(kDosDataSegment, 0);
    std::memcpy(memory + dos, kSignature, sizeof kSignature - 1);
    const std::uint32_t lol = Linear(kDosDataSegment, kListOfListsOffset);
    Put16(memory, lol - 2, kFirstMcb);
    Put16(memory, lol + 0x10, 512);  // largest sector size
    memory[lol + 0x20] = 26;         // block devices
    memory[lol + 0x21] = 26;         // LASTDRIVE
    // The NUL device header, first in the chain of device drivers.
    Put16(memory, lol + 0x22, 0xFFFF);
    Put16(memory, lol + 0x24, 0xFFFF);
    Put16(memory, lol + 0x26, 0x8004);
    std::memcpy(memory + lol + 0x2C, "NUL     ", 8);

    // DOS's own block.
    PutMcb(memory, kFirstMcb, 'M', 0x0008, static_cast<std::uint16_t>(kShellMcb - kFirstMcb - 1), "SD");

    // The command interpreter's PSP.
    const std::string environment = EnvironmentBlock(machine);
    const std::uint16_t masterParagraphs =
        std::max(Paragraphs(machine.environmentBytes), Paragraphs(environment.size() + 16));
    PutMcb(memory, kShellMcb, 'M', kShellPsp, kShellBlockParagraphs, "COMMAND");
    const std::uint32_t psp = Linear(kShellPsp, 0);
    memory[psp] = 0xCD;  // INT 20h
    memory[psp + 1] = 0x20;
    Put16(memory, psp + 0x02, 0xA000);     // first segment beyond the program's memory
    Put16(memory, psp + 0x16, kShellPsp);  // the first command interpreter is its own parent
    for (int i = 0; i < 20; ++i) {
        memory[psp + 0x18 + i] = 0xFF;
    }
    const std::uint8_t standard[] = {1, 1, 1, 0, 2};
    std::memcpy(memory + psp + 0x18, standard, sizeof standard);
    Put16(memory, psp + 0x2C, kMasterMcb + 1);
    Put16(memory, psp + 0x32, 20);
    Put16(memory, psp + 0x34, 0x18);
    Put16(memory, psp + 0x36, kShellPsp);
    memory[psp + 0x50] = 0xCD;  // INT 21h, RETF
    memory[psp + 0x51] = 0x21;
    memory[psp + 0x52] = 0xCB;
    memory[psp + 0x81] = 0x0D;

    // The master environment.
    PutMcb(memory, kMasterMcb, 'M', kShellPsp, masterParagraphs, "");
    std::memcpy(memory + Linear(kMasterMcb + 1, 0), environment.data(), environment.size());

    // A free block, the running program's copy of the environment, and the program.
    const std::uint16_t freeMcb = static_cast<std::uint16_t>(kMasterMcb + 1 + masterParagraphs);
    PutMcb(memory, freeMcb, 'M', 0x0000, kFreeParagraphs, "");
    const std::uint16_t programEnvMcb = static_cast<std::uint16_t>(freeMcb + 1 + kFreeParagraphs);
    const std::uint16_t programEnvParagraphs = Paragraphs(environment.size() + 2);
    const std::uint16_t programMcb = static_cast<std::uint16_t>(programEnvMcb + 1 + programEnvParagraphs);
    const std::uint16_t programPsp = static_cast<std::uint16_t>(programMcb + 1);
    PutMcb(memory, programEnvMcb, 'M', programPsp, programEnvParagraphs, "");
    std::memcpy(memory + Linear(programEnvMcb + 1, 0), environment.data(), environment.size());
    PutMcb(memory, programMcb, 'Z', programPsp, static_cast<std::uint16_t>(0xA000 - programPsp), "PROGRAM");
    const std::uint32_t programPspAt = Linear(programPsp, 0);
    memory[programPspAt] = 0xCD;
    memory[programPspAt + 1] = 0x20;
    Put16(memory, programPspAt + 0x02, 0xA000);
    Put16(memory, programPspAt + 0x16, kShellPsp);
    Put16(memory, programPspAt + 0x2C, static_cast<std::uint16_t>(programEnvMcb + 1));
    memory[programPspAt + 0x81] = 0x0D;
}

void LayOut(const Machine& machine, std::uint8_t* memory) {
    std::memset(memory, 0, kMemoryBytes);
    LayOutZeroed(machine, memory);
}

bool LaidOut(const std::uint8_t* memory) {
    return std::memcmp(memory + Linear(kDosDataSegment, 0), kSignature, sizeof kSignature - 1) == 0;
}

// The running program's PSP: the owner of the last block.
std::uint16_t FindProgramPsp(const std::uint8_t* memory) {
    std::uint16_t segment = kFirstMcb;
    for (int guard = 0; guard < 4096 && segment < 0xA000; ++guard) {
        const std::uint32_t at = Linear(segment, 0);
        const std::uint16_t size = static_cast<std::uint16_t>(memory[at + 3] | memory[at + 4] << 8);
        if (memory[at] == 'Z') {
            return static_cast<std::uint16_t>(memory[at + 1] | memory[at + 2] << 8);
        }
        if (memory[at] != 'M') {
            break;
        }
        segment = static_cast<std::uint16_t>(segment + size + 1);
    }
    return kShellPsp;
}

std::uint8_t* MapFile(int fd) {
    void* mapped = ::mmap(nullptr, kMemoryBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
}

// A private machine's memory: the program's own (a process it forks gets a copy, as of the rest of
// the machine), fresh from the kernel and all zero, so that only the pages laid out are touched.
std::string MapPrivateMemory(Machine& machine) {
    void* mapped = ::mmap(nullptr, kMemoryBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return std::string("cannot make the machine's memory: ") + std::strerror(errno);
    }
    machine.memory = static_cast<std::uint8_t*>(mapped);
    LayOutZeroed(machine, machine.memory);
    machine.programPsp = FindProgramPsp(machine.memory);
    return "";
}

}  // namespace

std::string MapConventionalMemory(Machine& machine) {
    if (machine.privateMachine) {
        return MapPrivateMemory(machine);
    }
    const std::string image = machine.folder + "/memory.img";
    const std::string lockPath = machine.folder + "/memory.lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) {
        return image + ": cannot lock the machine's memory: " + std::strerror(errno);
    }
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string failure;
    int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    struct stat info;
    std::uint8_t* memory = nullptr;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) == kMemoryBytes) {
        memory = MapFile(fd);
        if (memory != nullptr && !LaidOut(memory)) {
            ::munmap(memory, kMemoryBytes);
            memory = nullptr;
        }
    }
    if (memory == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        // A new machine (or a damaged image): lay memory out in a new file and put it in place.
        const std::string scratch = image + ".new";
        fd = ::open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::ftruncate(fd, kMemoryBytes) != 0 || (memory = MapFile(fd)) == nullptr) {
            failure = image + ": cannot create the machine's memory: " + std::strerror(errno);
        } else {
            LayOut(machine, memory);
            ::msync(memory, kMemoryBytes, MS_SYNC);
            if (::rename(scratch.c_str(), image.c_str()) != 0) {
                failure = image + ": cannot create the machine's memory: " + std::strerror(errno);
                ::munmap(memory, kMemoryBytes);
                memory = nullptr;
                ::unlink(scratch.c_str());
            }
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    ::close(lock);
    if (memory != nullptr) {
        machine.memory = memory;
        machine.programPsp = FindProgramPsp(memory);
    }
    return failure;
}

std::vector<std::pair<std::string, std::string>> MasterEnvironmentStrings(const Machine& machine) {
    std::vector<std::pair<std::string, std::string>> strings;
    if (machine.memory == nullptr) {
        return strings;
    }
    const std::uint8_t* memory = machine.memory;
    const std::uint32_t psp = Linear(kShellPsp, 0);
    const std::uint16_t segment = static_cast<std::uint16_t>(memory[psp + 0x2C] | memory[psp + 0x2D] << 8);
    if (segment < kFirstMcb || segment >= 0xA000) {
        return strings;
    }
    const std::uint32_t header = Linear(static_cast<std::uint16_t>(segment - 1), 0);
    const std::uint32_t begin = Linear(segment, 0);
    const std::uint32_t end = std::min<std::uint32_t>(
        kMemoryBytes, begin + 16u * static_cast<std::uint32_t>(memory[header + 3] | memory[header + 4] << 8));
    for (std::uint32_t at = begin; at < end && memory[at] != 0;) {
        std::string text;
        while (at < end && memory[at] != 0) {
            text += static_cast<char>(memory[at++]);
        }
        ++at;
        const auto equals = text.find('=');
        if (equals != std::string::npos && equals > 0) {
            strings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    return strings;
}

void RestartMachineMemory() {
    Machine& machine = TheMachine();
    if (machine.memory != nullptr) {
        LayOut(machine, machine.memory);
        ::msync(machine.memory, kMemoryBytes, MS_SYNC);
        machine.programPsp = FindProgramPsp(machine.memory);
    }
}

void UnmapConventionalMemory(Machine& machine) {
    if (machine.memory != nullptr) {
        ::munmap(machine.memory, kMemoryBytes);
        machine.memory = nullptr;
    }
}

std::uint8_t* FarPointer(std::uint16_t segment, std::uint16_t offset) {
    if (!MachineBooted()) {
        return nullptr;
    }
    Machine& machine = TheMachine();
    const std::uint32_t linear = Linear(segment, offset);
    if (machine.memory == nullptr || linear >= kMemoryBytes) {
        return nullptr;
    }
    return machine.memory + linear;
}

void GetListOfLists(std::uint16_t* segment, std::uint16_t* offset) {
    TheMachine();
    *segment = kDosDataSegment;
    *offset = kListOfListsOffset;
}

std::uint16_t GetPsp() {
    return TheMachine().programPsp;
}

}  // namespace dos
