// Menu commands whose features are not in the viewer yet: each only sounds the bell. Each feature
// replaces its entry here with its own handler in its own file.
#include "src/viewer/commands.h"
#include "src/viewer/viewer.h"

std::int16_t CmdPrint() {
    Beep();
    return 0;
}

std::int16_t CmdPrinterSetup() {
    Beep();
    return 0;
}
