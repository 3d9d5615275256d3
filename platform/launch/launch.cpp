// The child-program launcher (launch.h).
//
// The swap file: "PLSWAP1" and a zero, the adapter state (u32 length, its bytes), the number of
// memory blocks (u16), each block's segment (u16), length (u32) and bytes; little-endian.
#include "platform/launch/launch.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/host/host.h"
#include "platform/host/link.h"
#include "platform/vga/vga.h"

namespace launcher {
namespace {

// Runs a child program with the calling program swapped out to a file meanwhile. RunChild first
// resolves the command line to a host executable, then packs the adapter state and the program's
// memory blocks into a SwapImage, which Encode and WriteSwapFile put on disk. The child's own
// blocks are loaded next and the host process is served over a socket pair until it ends.
// ReadSwapFile and Decode then bring the image back. The order matters: a failure up to the
// loading of the child's blocks is undone from the copy in memory, a later one through the file.
constexpr char kMagic[8] = {'P', 'L', 'S', 'W', 'A', 'P', '1', '\0'};
// StartChild uses this descriptor number twice, in the link variable and in the StartHostProgram
// call; the two must agree or the child looks for its link in the wrong place.
constexpr int kChildLinkFd = 100;

struct SwapImage {
    std::vector<std::uint8_t> screen;
    // A block's segment is that of its 16-byte header, one paragraph below the memory it heads,
    // and its bytes begin with that header.
    std::vector<dos::SavedBlock> blocks;
};

// Low byte first: 1234h is stored as 34h 12h.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, static_cast<std::uint16_t>(value));
    Put16(out, static_cast<std::uint16_t>(value >> 16));
}

std::vector<std::uint8_t> Encode(const SwapImage& image) {
    std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
    Put32(out, static_cast<std::uint32_t>(image.screen.size()));
    out.insert(out.end(), image.screen.begin(), image.screen.end());
    Put16(out, static_cast<std::uint16_t>(image.blocks.size()));
    for (const dos::SavedBlock& block : image.blocks) {
        Put16(out, block.segment);
        Put32(out, static_cast<std::uint32_t>(block.bytes.size()));
        out.insert(out.end(), block.bytes.begin(), block.bytes.end());
    }
    return out;
}

// Blocks are appended, so `image` must come in empty; after a false return it may be partly
// filled.
bool Decode(const std::vector<std::uint8_t>& in, SwapImage* image) {
    std::size_t at = 0;
    // Moves `at` past n bytes only if they are all there, so each field is read behind `at` after
    // its take has succeeded.
    auto take = [&](std::size_t n) { return at + n <= in.size() ? (at += n, true) : false; };
    auto get16 = [&](std::size_t p) { return static_cast<std::uint16_t>(in[p] | in[p + 1] << 8); };
    auto get32 = [&](std::size_t p) { return static_cast<std::uint32_t>(get16(p) | get16(p + 2) << 16); };
    if (!take(sizeof kMagic) || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0 || !take(4)) {
        return false;
    }
    const std::uint32_t screenBytes = get32(at - 4);
    if (!take(screenBytes)) {
        return false;
    }
    image->screen.assign(in.begin() + static_cast<std::ptrdiff_t>(at - screenBytes),
                         in.begin() + static_cast<std::ptrdiff_t>(at));
    if (!take(2)) {
        return false;
    }
    const std::uint16_t count = get16(at - 2);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (!take(6)) {
            return false;
        }
        const std::uint16_t segment = get16(at - 6);
        const std::uint32_t length = get32(at - 4);
        // A block holds at least its header and is made of whole paragraphs: 16 or 32 bytes pass,
        // 24 do not.
        if (!take(length) || length < 16 || length % 16 != 0) {
            return false;
        }
        image->blocks.push_back(
            {segment, std::vector<std::uint8_t>(in.begin() + static_cast<std::ptrdiff_t>(at - length),
                                                in.begin() + static_cast<std::ptrdiff_t>(at))});
    }
    // Bytes left over after the last block also make the file invalid.
    return at == in.size();
}

// Writes the whole file through DOS: 0 or an error.
std::uint16_t WriteSwapFile(dos::Handle handle, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        // DOS counts are 16 bits wide, so the image goes out in pieces: 70000 bytes are written as
        // 32768, 32768 and 4464.
        const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size() - at, 0x8000));
        std::uint16_t done = 0;
        // A full disk can show up as a short count without an error code, hence the second test.
        if (dos::Write(handle, bytes.data() + at, count, &done) != dos::kOk || done != count) {
            return dos::kWriteFault;
        }
        at += done;
    }
    // The commit's result counts too: the caller must know of a failed flush while it can still
    // restore from memory.
    return dos::Commit(handle);
}

bool ReadSwapFile(const char* path, SwapImage* image) {
    dos::Handle handle = 0;
    if (dos::Open(path, dos::kAccessRead, &handle) != dos::kOk) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[0x8000];
    for (;;) {
        std::uint16_t got = 0;
        if (dos::Read(handle, chunk, sizeof chunk, &got) != dos::kOk) {
            dos::Close(handle);
            return false;
        }
        // A read of no bytes without an error is the end of the file.
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    dos::Close(handle);
    return Decode(bytes, image);
}

// The strings of the program's own environment block (the block that is not its PSP block).
std::string EnvironmentStrings(const std::vector<dos::SavedBlock>& blocks) {
    // With the PSP at 1234h, its block's header is at 1233h.
    const std::uint16_t pspBlock = static_cast<std::uint16_t>(dos::GetPsp() - 1);
    for (const dos::SavedBlock& block : blocks) {
        if (block.segment == pspBlock) {
            continue;
        }
        std::string strings(block.bytes.begin() + 16, block.bytes.end());
        // Two zeros end the strings: "A=1", 0, "B=2", 0, 0 is found at 7 and gives 9 bytes. The
        // count constructor is needed because a literal of zeros would convert to an empty string.
        const auto end = strings.find(std::string(2, '\0'));
        return end == std::string::npos ? std::string(1, '\0') : strings.substr(0, end + 2);
    }
    return std::string(1, '\0');
}

// The restore failed: the program cannot go on where it was.
[[noreturn]] void OfferRestart() {
    std::printf(
        "\nThe program's memory could not be restored after its child program ended.\n"
        "Press R to restart the machine, or Q to end the program: ");
    // The prompt has no newline at its end, so without the flush it could stay in the buffer while
    // the key is awaited.
    std::fflush(stdout);
    for (;;) {
        const int c = dos::ReadCharacter();
        if (c == 'r' || c == 'R') {
            dos::RestartMachineMemory();
            std::printf("R\n");
            std::exit(1);
        }
        // 27 is Escape; keys other than these are ignored and the loop reads again.
        if (c == 'q' || c == 'Q' || c == 27) {
            std::printf("Q\n");
            std::exit(1);
        }
    }
}

// Starts the child with its end of the screen link; its pid, or -1.
int StartChild(const std::string& host, const std::vector<std::string>& arguments, int linkFd) {
    // rfind with position 0 matches only at the start, and the "=" makes the whole name count:
    // PAGELOT_KEYS=x is dropped, PAGELOT_KEYSET=x is kept.
    std::vector<std::string> environment;
    for (const std::string& variable : dos::ChildEnvironment()) {
        // The child's input and capture are this program's.
        if (variable.rfind("PAGELOT_KEYS=", 0) != 0 && variable.rfind("PAGELOT_CAPTURE=", 0) != 0 &&
            variable.rfind("PAGELOT_HOST=", 0) != 0 &&
            variable.rfind(std::string(host::kLinkVariable) + "=", 0) != 0) {
            environment.push_back(variable);
        }
    }
    // Any inherited link variable was dropped above, so the child finds just this value.
    environment.push_back(std::string(host::kLinkVariable) + "=" + std::to_string(kChildLinkFd));
    return dos::StartHostProgram(host, arguments, environment, dos::CurrentHostFolder(), linkFd,
                                 kChildLinkFd);
}

}  // namespace

int RunChild(const char* swapLocation, std::uint16_t /*options*/, const char* commandLine) {
    // The program and its arguments.
    std::string line = commandLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    // "EDIT.EXE A.TXT /S" gives the program "EDIT.EXE", the tail " A.TXT /S" with its leading
    // blank for the DOS side, and the arguments "A.TXT" and "/S" for the host process.
    const auto blank = line.find(' ');
    const std::string program = line.substr(0, blank);
    const std::string tail = blank == std::string::npos ? "" : line.substr(blank);
    std::vector<std::string> arguments;
    std::istringstream words(tail);
    for (std::string word; words >> word;) {
        arguments.push_back(word);
    }
    char fullProgram[128];
    if (dos::FullPath(program.c_str(), fullProgram, sizeof fullProgram) != dos::kOk) {
        return dos::kFileNotFound;
    }
    const std::string host = dos::HostPathOf(fullProgram);
    struct stat info;
    // Checked before anything is swapped, so a missing program leaves nothing to undo. The
    // regular-file test is needed because directories can pass the X_OK test.
    if (host.empty() || ::stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(host.c_str(), X_OK) != 0) {
        return dos::kFileNotFound;
    }

    // The swap file, with the screen and the program's memory blocks; the blocks are then free.
    char swapPath[160];
    std::snprintf(swapPath, sizeof swapPath, "%s", swapLocation);
    const std::size_t length = std::strlen(swapPath);
    // CreateUnique adds the file name in this same buffer, so room is kept for it: a location of
    // 145 characters passes, 146 do not. One cut short by snprintf is 159 long and fails here too.
    if (length == 0 || length + 14 >= sizeof swapPath) {
        return dos::kPathNotFound;
    }
    dos::Handle handle = 0;
    if (const std::uint16_t error = dos::CreateUnique(swapPath, dos::kAttrNormal, &handle);
        error != dos::kOk) {
        return error;
    }
    SwapImage image;
    image.screen = vga::SaveState();
    image.blocks = dos::SwapOutProgramBlocks();
    // Taken now because the image is emptied before the child's blocks are loaded.
    const std::string environment = EnvironmentStrings(image.blocks);
    const std::uint16_t written = WriteSwapFile(handle, Encode(image));
    dos::Close(handle);
    if (written != dos::kOk) {
        dos::SwapInProgramBlocks(image.blocks);
        dos::Delete(swapPath);
        return dos::kWriteFault;
    }
    // From here on the program's memory is only in the file.
    const std::vector<dos::SavedBlock> heldBack = std::move(image.blocks);
    image = SwapImage{};

    std::uint16_t childPsp = 0;
    if (const std::uint16_t error = dos::LoadChildBlocks(environment, fullProgram, tail, &childPsp);
        error != dos::kOk) {
        dos::SwapInProgramBlocks(heldBack);
        dos::Delete(swapPath);
        return error;
    }

    int link[2];
    // From here on errors are only noted in `result`; an early return would skip the restore
    // below.
    int result = 0;
    // Close-on-exec keeps both ends from reaching the child under their own numbers.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
        result = dos::kGeneralFailure;
    } else {
        // The parent's copy of the child's end is closed right afterwards; while it stayed open,
        // link[0] would not see the end of the stream when the child exits.
        const int pid = StartChild(host, arguments, link[1]);
        ::close(link[1]);
        if (pid < 0) {
            result = dos::kFileNotFound;
        } else {
            // Serving comes before waiting, since the child needs its link answered while it runs.
            host::ServeLinkedProgram(link[0]);
            dos::WaitHostProgram(pid);
        }
        ::close(link[0]);
    }

    // The child has ended: its memory is freed, the program's comes back from the file.
    dos::FreeChildBlocks();
    SwapImage back;
    // Nothing is swapped in unless the whole file was read and decoded. OfferRestart does not
    // return, so the screen below is complete.
    if (!ReadSwapFile(swapPath, &back) || !dos::SwapInProgramBlocks(back.blocks)) {
        OfferRestart();
    }
    vga::RestoreState(back.screen);
    host::Present();
    dos::Delete(swapPath);
    return result;
}

}  // namespace launcher
