// PAGELOTD, the viewer: start-up, the document of the command line, the menu loop until Exit.
#include "platform/dos/program.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxview.h"
#include "src/viewer/viewer.h"

int DosMain(int argc, char** argv) {
    if (!ViewerStartup(argc, argv)) {
        WaitSeconds(2);  // so that the printed reason can be read
        ViewerShutdown();
        return 1;
    }
    if (g_bOpenAtStart) {
        g_bOpenAtStart = 0;
        RunViewWindow();
    }
    RunMenuLoop();
    return 0;
}
