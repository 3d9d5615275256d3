// NETSETUP: starts the installer that lies beside it in its network administrator mode, through the
// command interpreter.
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"

int DosMain(int argc, char** argv) {
    char szCommand[300];
    std::snprintf(szCommand, sizeof szCommand, "%.79s", argc > 0 && argv[0] != nullptr ? argv[0] : "");
    char* lpSlash = std::strrchr(szCommand, '\\');
    if (lpSlash != nullptr) {
        *lpSlash = '\0';
    } else {
        szCommand[0] = '\0';
    }
    std::strcat(szCommand, "\\install.exe");

    std::uint8_t attributes = 0;
    if (dos::GetAttributes(szCommand, &attributes) != dos::kOk || (attributes & dos::kAttrDirectory) != 0) {
        std::printf("%s???\a\n", szCommand);
        return 1;
    }
    *std::strrchr(szCommand, '.') = '\0';
    std::strcat(szCommand, " -n\r\n");
    return dos::RunCommand(szCommand);
}
