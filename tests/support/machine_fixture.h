// Test machines and real program runs for the tests of every area.
//
// TempMachine makes a fresh machine folder under the build's test-output folder, named after the
// running test, with a machine.ini whose C: is a folder of the machine and whose H: is the host
// root (so that a program under test has a DOS name). RunProgram runs a real executable (posix_spawn,
// an argument vector, no shell), feeds it standard input, collects its output and kills it when it
// runs too long.
//
// Link `test_support` (always defined; no if(TARGET) guard is needed).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The build's test-output folder (PAGELOT_TEST_OUT).
std::string TestOutputFolder();

// A whole file's bytes ("" when it cannot be read), and a file written whole with its folders made.
std::string Slurp(const std::filesystem::path& path);
void Write(const std::filesystem::path& path, const std::string& bytes);

class TempMachine {
  public:
    // `name` defaults to "Suite.Test" of the running GoogleTest test.
    explicit TempMachine(const std::string& name = "");

    // The machine folder (what PAGELOT_MACHINE names).
    const std::string& path() const { return path_; }
    // The host path of a DOS path on this machine, by its drive mapping ("C:\\X\\Y" -> ".../C/X/Y");
    // components are kept as written.
    std::string hostPath(const std::string& dosPath) const;
    // Maps a drive letter to a host folder (made when missing). Options, blank- or comma-separated:
    // "remote", "notready", "free=BYTES" (a disk that is full once files grew by BYTES).
    void addDrive(char letter, const std::string& hostDir, const std::string& options = "");
    // Appends "name = value" lines to a section of machine.ini (the section is made when missing).
    // [environment] and [memory] count only until the first program has laid out the machine's memory.
    void addIniLines(const std::string& section, const std::vector<std::string>& lines);
    // Sets PAGELOT_MACHINE to this machine in the test's own process (in-process DOS calls), and
    // boots it there.
    void setEnv() const;
    // The environment a program run on this machine needs ({"PAGELOT_MACHINE", path()}).
    std::map<std::string, std::string> env() const;

  private:
    void write() const;

    std::string path_;
    std::vector<std::pair<std::string, std::vector<std::string>>> sections_;
};

struct RunResult {
    int status = -1;  // exit status; 128 + signal when killed by one; -1 when it could not run
    std::string out;
    std::string err;
    bool timedOut = false;
};

// Runs `exe` with `args` (argv[0] is `exe`), the test's environment plus `env` (an empty value
// removes a variable), optional standard input, in `workingDirectory` when given. Kills the
// program (and what it started) after `timeoutSeconds`.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     const std::optional<std::string>& stdinText = std::nullopt, int timeoutSeconds = 60,
                     const std::string& workingDirectory = "");

}  // namespace testsupport
