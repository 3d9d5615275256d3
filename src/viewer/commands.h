// The menu loop of the viewer: the command table, the decoding of menu codes, the menu item states
// and the handlers of the twenty commands.
//
// A menu item carries a short code ("FO", "VI", ...); the loop decodes it into a command number and
// runs the handler of that table entry. Entry 19 (resume the view window, or redraw the background)
// is reached only by its number.
#pragma once

#include <cstdint>

// One entry of the command table: the item code, its state ('+' enabled, '-' greyed) and its handler
// (its result is not used by the loop).
struct tagCommandEntry {
    const char* lpCode;
    char cState;
    std::int16_t (*lpHandler)();
};

inline constexpr int kCommandCount = 20;

// Command numbers the loop and the handlers test.
enum : std::int16_t {
    kCmdOpen = 0,
    kCmdClose = 1,
    kCmdSaveAs = 2,
    kCmdPrint = 3,
    kCmdPrinterSetup = 4,
    kCmdFileExit = 5,
    kCmdViewAll = 6,
    kCmdGotoPage = 11,
    kCmdShowNotes = 12,
    kCmdHideNotes = 13,
    kCmdNotesCollapsed = 14,
    kCmdNotesFull = 15,
    kCmdExit = 16,
    kCmdHelpUsing = 17,
    kCmdAbout = 18,
    kCmdResume = 19,
    kCmdSaveAsCopy = 20,  // not an entry: g_iCommand while Save As copies
};

// The table of the run (g_lpCommands points at it from start-up on).
extern tagCommandEntry g_aCommandTable[kCommandCount];

// Takes the next command from the menu bar (or resumes the view window): 1 when g_iCommand is to be
// run, 0 when not.
std::int16_t GetMenuCommand();
// The command of a menu code (an item's code, or the key that ended the menu): sets g_iCommand (and
// g_lpViewKey for the scroll keys while the view is active); 1 when it is to be run.
std::int16_t DecodeMenuCode(const char* code);
// The main loop: runs commands until an exit is confirmed.
void RunMenuLoop();

// Sends the state of one menu item to the screen library.
void SetMenuItemState(const char* code, char state);
// Send the states of the file group (FS, FC, FP), the view group (VA, VI, VO, VP, VT, VG) and the
// note group (AS, AH, AC, AE).
void SendFileItemStates();
void SendViewItemStates();
void SendNoteItemStates();
// Set the states of the file group and of the view group in the table (nothing is sent).
void SetFileItems(char state);
void SetViewItems(char state);
// Sets the keys that end the next input ("ESC=A,RET=V,...").
void SetExitKeys(const char* list);
// Puts up the background screen and sends the file and view groups: 1, or 0 after a report.
std::int16_t ShowBackground();

// ---- Handlers ---------------------------------------------------------------------------------
std::int16_t CmdOpen();          // 0: choose a document and show it
std::int16_t CmdClose();         // 1: close the document
std::int16_t CmdSaveAs();        // 2: save a copy and show it
std::int16_t CmdPrint();         // 3: print the document
std::int16_t CmdPrinterSetup();  // 4: choose printer and port
std::int16_t CmdExit();          // 5 and 16: leave the viewer after confirmation
std::int16_t CmdViewKey();       // 6-10: hand a view key to the window
std::int16_t CmdGotoPage();      // 11: go to a page by number
std::int16_t CmdShowNotes();     // 12
std::int16_t CmdHideNotes();     // 13
std::int16_t CmdNoteStyle();     // 14 (collapsed) and 15 (in full)
std::int16_t CmdHelpUsing();     // 17: help on using the viewer
std::int16_t CmdAbout();         // 18: the version box
std::int16_t CmdResume();        // 19: resume the view window, or redraw the background
