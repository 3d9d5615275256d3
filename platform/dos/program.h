// How a DOS program starts on the stand-in PC.
//
// The platform's main() boots the machine named by PAGELOT_MACHINE (created with defaults when it is
// missing), sets the program's current drive and directory from the host's working directory, gives
// the program its DOS command line (argv[0] is the DOS full path of its own executable) and calls
// DosMain. Whatever DosMain returns, or passes to exit(), is the exit status. A machine that cannot be
// read ends the run with a one-line message naming the file and line, and status 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

int DosMain(int argc, char** argv);

namespace dos {

// Boots the machine for a program whose host executable is `hostExecutable` (tests and tools call
// this themselves). Returns an empty string, or the one-line error.
std::string BootMachine(const std::string& hostExecutable);

// Boots a machine of this program alone, for a tool that needs one for a run and nobody after it. It
// has no folder and writes nothing: `settings` are what its machine.ini would hold; its conventional
// memory is laid out afresh in the program's own memory; the sharing rules hold between the program's
// own opens; devices that the settings do not name throw their bytes away. No other program joins it
// (a program started by this one is given no PAGELOT_MACHINE, and a forked process gets a copy).
// Returns an empty string, or the one-line error.
std::string BootPrivateMachine(const std::string& settings, const std::string& hostExecutable);

// For the rest of this run (machine.ini is not changed and programs started by this one do not see
// it), the host folder `hostFolder` is the root of a drive of its own: the last letter that the
// machine leaves free (Z: first), or the one added for that folder already. `ram` as in [drive X].
// A file of the folder then has the DOS name "X:\NAME" without a look through other folders. The
// letter, or 0 when no letter is free or the folder does not exist.
char AddRunDrive(const std::string& hostFolder, bool ram);
// Takes away a drive that AddRunDrive added (any other letter is left as it is).
void RemoveRunDrive(char letter);

// The DOS name of a host path, through the drive mapping ("" when no drive reaches it), and back.
std::string DosNameOf(const std::string& hostPath);
std::string HostPathOf(const std::string& dosPath);
// The DOS name of a host path as DOS programs see it: every part by its 8.3 name or its alias
// ("C:\\SCANS\\INVOIC~1.PGL", a folder hidden on the host by its alias too); "" when no drive reaches it.
std::string DosAliasPathOf(const std::string& hostPath);
// The DOS name by which a DOS program opens exactly this host file (or makes it, when it does not
// exist yet): its upper-cased path when that leads there, else its alias path; "" when none does.
std::string DosPathReaching(const std::string& hostPath);

// A setting of the machine's machine.ini ("" when it is not there): MachineSetting("machine", "video").
std::string MachineSetting(const std::string& section, const std::string& key);
// The machine's folder (absolute).
std::string MachineFolderPath();

// Where the console's keyboard input comes from (the program entry connects the host's input): `wait`
// gives the next character, `poll` one that is waiting or -1. Without a source the keyboard gives
// Enter at once and has nothing waiting.
struct ConsoleInput {
    int (*wait)() = nullptr;
    int (*poll)() = nullptr;
};
void SetConsoleInput(const ConsoleInput& input);

// What a program started by this one gets: this program's environment with the machine and the
// current drive and directories (PAGELOT_MACHINE, PAGELOT_DOS_DRIVE, PAGELOT_DOS_DIRS), and the host
// folder of the current DOS directory, where it starts.
std::vector<std::string> ChildEnvironment();
std::string CurrentHostFolder();
// Starts a host executable with an argument vector (never through a shell) and an environment, in
// `folder`; `passFd`, when given, becomes the child's descriptor `childFd`. The process id, or -1.
int StartHostProgram(const std::string& host, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& folder, int passFd = -1,
                     int childFd = -1);
// Waits for a started program: its exit status, 128 + the signal that ended it, or -1.
int WaitHostProgram(int pid);

// ---- A program that moves out of conventional memory while a child runs (the launcher) ----------

// One memory block of the program: its segment, its 16-byte header and its data.
struct SavedBlock {
    std::uint16_t segment;
    std::vector<std::uint8_t> bytes;
};
// Takes the running program's blocks out of the chain (their bytes are returned; the memory becomes
// free and merges with free neighbours).
std::vector<SavedBlock> SwapOutProgramBlocks();
// EXEC's part in memory: a copy of `environment` (its strings and closing zero) with the program's
// path in the first free block that holds it, and the largest free block for the child's PSP with the
// command tail. 0, or 8 (not enough memory) with nothing taken.
std::uint16_t LoadChildBlocks(const std::string& environment, const std::string& programPath,
                              const std::string& tail, std::uint16_t* childPsp);
// The end of the child: every block a program still owns is freed (the parent's are out).
void FreeChildBlocks();
// Puts the program's blocks back where they were; false (nothing changed) when that memory is not
// free any more.
bool SwapInProgramBlocks(const std::vector<SavedBlock>& saved);
// Lays the machine's memory out afresh, as a restart leaves it (the master environment of
// machine.ini, nothing of any program).
void RestartMachineMemory();

// Closes every handle and unmaps memory; the next service boots the machine again (tests that make a
// new machine in the same folder).
void ShutdownMachine();

// For tests: make a drive ready or not ready (a floppy put in or taken out), and replace a printer
// port's status script (port 0 = LPT1; "0x20*3, 0x90": paper out for three reads, then ready).
// ScriptPrinterStatus returns false for a script it cannot read.
void SetDriveReady(char letter, bool ready);
bool ScriptPrinterStatus(int port, const std::string& script);

// For tools: for the rest of this run, device (LPT1-3, PRN, COM1-4, AUX) feeds a host command
// (an argument vector split as in machine.ini, started without a shell); machine.ini is not changed.
// False for an empty command line.
bool MapDeviceToCommand(const std::string& device, const std::string& commandLine);
// The exit status of the last command that device fed and that has ended (128 + the signal for one
// that was killed); -1 when none has ended since it was mapped. A DOS program cannot see it.
int LastCommandStatus(const std::string& device);
// For the program entry: asked between short steps of a wait on a device (a printer command that
// takes no byte); true makes the wait give up at once, as the printer's time-out would.
void SetDeviceWaitCheck(bool (*check)());
// Why the last command of that device could not be started (an errno value: ENOENT for a program
// that is not there), or 0 when it started.
int CommandStartError(const std::string& device);
// Stops the command that device feeds now (SIGTERM), so that a job given up is not taken as a whole
// one at its end; its close then does not wait for it to finish its work.
void StopDeviceCommand(const std::string& device);
// Whether the last command of that device was stopped: asked for by StopDeviceCommand, or by the
// machine because it took nothing for the printer time-out or did not end after its input.
bool CommandWasStopped(const std::string& device);

}  // namespace dos
