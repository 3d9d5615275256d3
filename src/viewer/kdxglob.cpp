// The viewer globals (see viewer.h).
#include "src/viewer/viewer.h"

// Storage for shared state: all of it starts zeroed, so pointers are null and flags clear, except
// g_lpViewKey, which starts as a string of one blank.
char* g_lpProgDir;
char* g_lpDocPath;
char* g_lpLastDir;
char* g_lpScratch;
char* g_lpTempDir;
PLcfg* g_lpCfg;
tagPrintSettings* g_lpPrint;
tagKdxView* g_lpView;
tagCommandEntry* g_lpCommands;
std::int16_t g_iCommand;
char g_szMenuItem[10];
const char* g_lpViewKey = " ";
std::uint8_t g_bOpenAtStart;
std::uint8_t g_bDocOpen;
std::uint8_t g_bViewActive;
std::uint8_t g_bRedraw;
std::uint8_t g_cNoteStyle;
std::int16_t g_iStartMode;
std::int16_t g_bSaveDriveError;
void* g_lpFileDialog;
std::uint8_t g_bNetwork;
