// The command table, the main loop and the exit command.
#include <cstring>

#include "src/hsc/hsc.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxview.h"
#include "src/viewer/viewer.h"

tagCommandEntry g_aCommandTable[kCommandCount] = {
    {"FO", '+', CmdOpen},          // 0
    {"FC", '-', CmdClose},         // 1
    {"FS", '-', CmdSaveAs},        // 2
    {"FP", '-', CmdPrint},         // 3
    {"FR", '+', CmdPrinterSetup},  // 4
    {"FX", '+', CmdExit},          // 5
    {"VA", '-', CmdViewKey},       // 6: "CCC", the default zoom level
    {"VI", '-', CmdViewKey},       // 7: "+++"
    {"VO", '-', CmdViewKey},       // 8: "---"
    {"VP", '-', CmdViewKey},       // 9: "CPU", previous page
    {"VT", '-', CmdViewKey},       // 10: "CPD", next page
    {"VG", '-', CmdGotoPage},      // 11
    {"AS", '-', CmdShowNotes},     // 12
    {"AH", '+', CmdHideNotes},     // 13
    {"AC", '+', CmdNoteStyle},     // 14: collapsed notes
    {"AE", '-', CmdNoteStyle},     // 15: notes in full
    {"X", '+', CmdExit},           // 16
    {"HU", '+', CmdHelpUsing},     // 17
    {"HA", '+', CmdAbout},         // 18
    {"FO", '-', CmdResume},        // 19: reached by its number only
};

namespace {

constexpr KDXSTATUS kStsNoExitScreen = KDXSTS_Code(0x18, KDXSTS_ERROR, 77);  // a screen did not open
const char kExitScreen[] = "EXIT.AID";
constexpr const char* kSavedScreen = kScreenImage1;

}  // namespace

void RunMenuLoop() {
    do {
        SendFileItemStates();
        if (GetMenuCommand() && g_iCommand >= 0 && g_iCommand < kCommandCount) {
            g_lpCommands[g_iCommand].lpHandler();
        }
    } while (g_iCommand != kCmdExit && g_iCommand != kCmdFileExit);
}

std::int16_t CmdExit() {
    const bool viewActive = g_bViewActive != 0;
    HS("EXIT,RET=A");
    if (viewActive) {
        SaveViewScreen(kSavedScreen);
        HS("USE, %s/RC", kExitScreen);
    } else {
        HS("OPEN, %s/RC", kExitScreen);
    }
    if (HsRc != 0) {
        KDXSTS_Message(kStsNoExitScreen, "", KDXSTS_FMT_TEXT_NUM, reinterpret_cast<KDXPARAM>(kExitScreen),
                       HsRc);
        // The user asked to leave and cannot be asked to confirm: leave, but cleanly (video mode put
        // back, swap file and saved screen removed), as a confirmed exit does.
        if (viewActive) {
            DeleteTempFile(g_lpTempDir, ScreenImageName(kSavedScreen));
        }
        ViewerShutdown();
        return 1;
    }
    HS("SCREEN,INPUT");
    if (std::strcmp(HsKey, "YES") == 0) {
        if (viewActive) {
            DeleteTempFile(
                g_lpTempDir,
                ScreenImageName(kSavedScreen));  // the view is not put back: its image is not needed
        }
        ViewerShutdown();
        return 1;
    }
    if (viewActive) {
        PutBackViewScreen(kSavedScreen);
        HandViewKey(" ");
    } else {
        HS("CLOSE");
        g_szMenuItem[0] = '\0';
    }
    g_iCommand = kCmdResume;
    return 0;
}
