// The command interpreter named by COMSPEC, as the C library's system() uses it: it takes a DOS
// command line, finds the program through its drive and directory (or the current directory and
// then PATH), trying .COM, .EXE and .BAT for a name without an extension, runs it and waits.
//
// A program here is a host executable: it is started with posix_spawn and an argument vector (never
// through a shell), in the host folder of the current DOS directory, and inherits the machine
// (PAGELOT_MACHINE) and the current drive and directories (PAGELOT_DOS_DRIVE, PAGELOT_DOS_DIRS),
// which its BootMachine reads. A batch file is run line by line: REM, ECHO, CLS, PAUSE and "@" are
// passed over; SET, CD and "X:" act on this program's state; any other line is a command.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/dos/machine.h"
#include "platform/dos/program.h"
#include "platform/dos/upper.h"

extern char** environ;

namespace dos {
namespace {

std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return "";
    }
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// DOS ends the program name at a blank or a switch character ("INSTALL/N").
void SplitCommand(const std::string& line, std::string* program, std::vector<std::string>* arguments) {
    std::size_t i = 0;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '/') {
        ++i;
    }
    *program = line.substr(0, i);
    std::stringstream rest(line.substr(i));
    std::string word;
    while (rest >> word) {
        arguments->push_back(word);
    }
}

bool IsRegularFile(const std::string& host) {
    struct stat info;
    return ::stat(host.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The host file of a program name, and whether it is a batch file.
bool Resolve(const std::string& program, std::string* host, bool* batch) {
    const std::string name = UpperCase(program);
    std::vector<std::string> folders;
    const auto slash = name.find_last_of("\\:");
    std::string base = name;
    if (slash != std::string::npos) {
        folders.push_back(name.substr(0, slash + 1));
        base = name.substr(slash + 1);
    } else {
        folders.push_back("");
        for (const auto& [variable, value] : TheMachine().environment) {
            if (variable == "PATH") {
                std::stringstream list(value);
                std::string folder;
                while (std::getline(list, folder, ';')) {
                    folder = Trim(folder);
                    if (!folder.empty()) {
                        folders.push_back(folder.back() == '\\' ? folder : folder + "\\");
                    }
                }
            }
        }
    }
    std::vector<std::string> candidates;
    if (base.find('.') != std::string::npos) {
        candidates.push_back(base);
    } else {
        for (const char* extension : {".COM", ".EXE", ".BAT"}) {
            candidates.push_back(base + extension);
        }
    }
    for (const std::string& folder : folders) {
        for (const std::string& candidate : candidates) {
            DosPath path;
            if (ParseDosPath((folder + candidate).c_str(), &path) != kOk || path.parts.empty()) {
                continue;
            }
            const std::string found = HostPathFor(path);
            if (IsRegularFile(found)) {
                *host = found;
                *batch = candidate.size() > 4 && candidate.compare(candidate.size() - 4, 4, ".BAT") == 0;
                return true;
            }
        }
    }
    return false;
}

int Spawn(const std::string& host, const std::vector<std::string>& arguments) {
    const int pid = StartHostProgram(host, arguments, ChildEnvironment(), CurrentHostFolder());
    return pid < 0 ? -1 : WaitHostProgram(pid);
}

int RunLine(const std::string& line, int depth);

int RunBatch(const std::string& host, const std::vector<std::string>& arguments, int depth) {
    std::ifstream file(host);
    if (!file) {
        return -1;
    }
    std::string raw;
    int status = 0;
    while (std::getline(file, raw)) {
        std::string line;
        // %0 to %9 are the batch file's name and arguments; %% is a percent sign.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 1 < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i + 1]))) {
                const int index = raw[i + 1] - '0';
                if (index == 0) {
                    line += host;
                } else if (static_cast<std::size_t>(index) <= arguments.size()) {
                    line += arguments[index - 1];
                }
                ++i;
            } else if (raw[i] == '%' && i + 1 < raw.size() && raw[i + 1] == '%') {
                line += '%';
                ++i;
            } else if (raw[i] != '\x1A') {
                line += raw[i];
            }
        }
        status = RunLine(line, depth + 1);
    }
    return status;
}

int RunLine(const std::string& text, int depth) {
    std::string line = Trim(text);
    if (!line.empty() && line[0] == '@') {
        line = Trim(line.substr(1));
    }
    if (line.empty() || depth > 8) {
        return 0;
    }
    std::string program;
    std::vector<std::string> arguments;
    SplitCommand(line, &program, &arguments);
    const std::string verb = UpperCase(program);
    if (verb == "REM" || verb == "ECHO" || verb == "CLS" || verb == "PAUSE") {
        return 0;
    }
    if (verb == "SET") {
        const std::string assignment = Trim(line.substr(3));
        const auto equals = assignment.find('=');
        if (equals != std::string::npos) {
            const std::string name = UpperCase(Trim(assignment.substr(0, equals)));
            ::setenv(name.c_str(), assignment.substr(equals + 1).c_str(), 1);
        }
        return 0;
    }
    if (verb == "CD" || verb == "CHDIR") {
        return arguments.empty() ? 0 : (ChangeDirectory(arguments[0].c_str()) == kOk ? 0 : 1);
    }
    if (verb.size() == 2 && verb[1] == ':' && std::isalpha(static_cast<unsigned char>(verb[0])) &&
        arguments.empty()) {
        SelectDrive(static_cast<std::uint8_t>(verb[0] - 'A'));
        return 0;
    }
    std::string host;
    bool batch = false;
    if (!Resolve(program, &host, &batch)) {
        return -1;
    }
    return batch ? RunBatch(host, arguments, depth) : Spawn(host, arguments);
}

}  // namespace

// The environment of a child: this program's, with the machine and the current directories.
std::vector<std::string> ChildEnvironment() {
    const Machine& machine = TheMachine();
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("PAGELOT_MACHINE=", 0) != 0 && text.rfind("PAGELOT_DOS_DRIVE=", 0) != 0 &&
            text.rfind("PAGELOT_DOS_DIRS=", 0) != 0) {
            variables.push_back(text);
        }
    }
    if (!machine.privateMachine) {
        variables.push_back("PAGELOT_MACHINE=" + machine.folder);
    }
    variables.push_back(std::string("PAGELOT_DOS_DRIVE=") + static_cast<char>('A' + machine.currentDrive));
    std::string dirs;
    for (int i = 0; i < 26; ++i) {
        if (machine.drives[i].present && !machine.drives[i].current.empty()) {
            dirs += (dirs.empty() ? "" : ";") + std::string(1, static_cast<char>('A' + i)) + ":\\" +
                    machine.drives[i].current;
        }
    }
    variables.push_back("PAGELOT_DOS_DIRS=" + dirs);
    return variables;
}

int StartHostProgram(const std::string& host, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& folder, int passFd,
                     int childFd) {
    std::vector<std::string> argvText{host};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : argvText) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envText = environment;
    std::vector<char*> envp;
    for (std::string& variable : envText) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (passFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, passFd, childFd);
    }
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

int WaitHostProgram(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string CurrentHostFolder() {
    const Machine& machine = TheMachine();
    DosPath current;
    current.drive = machine.currentDrive;
    std::stringstream parts(machine.drives[machine.currentDrive].current);
    std::string part;
    while (std::getline(parts, part, '\\')) {
        if (!part.empty()) {
            current.parts.push_back(part);
        }
    }
    return HostPathFor(current);
}

int RunCommand(const char* commandLine) {
    TheMachine();
    if (commandLine == nullptr) {
        return 1;  // system(NULL): a command interpreter is there
    }
    return RunLine(commandLine, 0);
}

}  // namespace dos
