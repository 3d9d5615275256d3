// The title of the program's window. A DOS program that runs in a window of its desktop asks the
// multiplex interrupt (2Fh, AX=168Eh) for a title of its own, so that its window says what it
// shows. Here the program names a file by its DOS path, and the window names that file as the host
// has it: its host name, which an 8.3 alias stands for ("LETTER~1.PGL" is "Letter to Brandt
// 1994.pgl" in the window's title), or the DOS name when the path reaches no host file.
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/machine.h"

namespace dos {

namespace {

std::string& TitleName() {
    static std::string name;
    return name;
}

}  // namespace

void SetTitleFile(const char* path) {
    std::string& name = TitleName();
    name.clear();
    DosPath parsed;
    if (path == nullptr || path[0] == '\0' || ParseDosPath(path, &parsed) != kOk || parsed.parts.empty()) {
        return;
    }
    const std::string host = HostPathFor(parsed);
    const std::size_t slash = host.find_last_of('/');
    name = slash == std::string::npos ? host : host.substr(slash + 1);
    if (name.empty()) {
        name = parsed.parts.back();
    }
}

std::string TitleFileName() {
    return TitleName();
}

}  // namespace dos
