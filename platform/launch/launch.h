// The child-program launcher: runs another DOS program of the machine from inside a program, with
// the running program moved out of the way while the child runs, as a DOS swapping spawn does.
//
// Before the child starts, the program's screen (the adapter's display memory, registers and mode)
// and its blocks of conventional memory are written to a file in the swap location and the blocks
// are freed, so that the child finds the memory a DOS child would find. The child draws on the same
// screen (the window, or the headless screen with its key script): its frames are shown here and its
// input is read here. When it ends, its memory is freed, the program's blocks and screen are read
// back from the file and the file is deleted. A restore that fails offers to restart the machine or
// to end the program.
#pragma once

#include <cstdint>

namespace launcher {

// Option word: 0 swaps to a disk file in the swap location (expanded memory, bit 0, is not on this
// machine; the disk file is used then too).
inline constexpr std::uint16_t kSwapToDisk = 0;

// Runs `commandLine` (the program's path, a blank and its arguments) and waits for it. Returns 0
// when the program ran (whatever its exit code), else a DOS error code: 2 the program was not found,
// 3 no swap location, 8 not enough memory for the child, 1Dh the swap file could not be written.
int RunChild(const char* swapLocation, std::uint16_t options, const char* commandLine);

}  // namespace launcher
