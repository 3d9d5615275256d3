// How a DOS program starts on the stand-in PC.
//
// The platform's main() boots the machine named by PAGELOT_MACHINE (created with defaults when it is
// missing), sets the program's current drive and directory from the host's working directory, gives
// the program its DOS command line (argv[0] is the DOS full path of its own executable) and calls
// DosMain. Whatever DosMain returns, or passes to exit(), is the exit status. A machine that cannot be
// read ends the run with a one-line message naming the file and line, and status 1.
#pragma once

#include <string>

int DosMain(int argc, char** argv);

namespace dos {

// Boots the machine for a program whose host executable is `hostExecutable` (tests and tools call
// this themselves). Returns an empty string, or the one-line error.
std::string BootMachine(const std::string& hostExecutable);

// The DOS name of a host path, through the drive mapping ("" when no drive reaches it), and back.
std::string DosNameOf(const std::string& hostPath);
std::string HostPathOf(const std::string& dosPath);

// A setting of the machine's machine.ini ("" when it is not there): MachineSetting("machine", "video").
std::string MachineSetting(const std::string& section, const std::string& key);
// The machine's folder (absolute).
std::string MachineFolderPath();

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

}  // namespace dos
