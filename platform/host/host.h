// Presenting the stand-in PC's screen to a person and taking their input.
//
// PAGELOT_HOST=window (the default when a display is available) shows an SDL2 window;
// PAGELOT_HOST=headless has none. Input comes from the key script named by PAGELOT_KEYS when it is
// set (in both hosts), else from the window. PAGELOT_CAPTURE=FILE.png names the PNG written when the
// program ends. See platform/host/README.md for the key script.
#pragma once

#include <optional>
#include <string>

namespace host {

enum class EventKind {
    kKey,          // `key` is a screen-library key name: "ESC", "RET", "UPA", "CPD", "FK3", "+++", ...
    kChar,         // `key` holds one typed character (code page 437 byte)
    kMouseDown,    // left button pressed at row/col
    kMouseUp,      // left button released at row/col
    kDoubleClick,  // second press of a double click at row/col
    kMouseMove,    // pointer moved to row/col
};

struct Event {
    EventKind kind;
    std::string key;
    int row = 0;  // text cell, 1-30
    int col = 0;  // text cell, 1-80
    int x = 0;    // pixel, 0-639
    int y = 0;    // pixel, 0-479
};

// Waits for the next input event, presenting the screen while it waits. When a key script is used
// up, writes the capture, says so on standard error and ends the program with status 99. When the
// window has been closed, or SIGTERM, SIGHUP, SIGINT or SIGQUIT came, ends the program with exit(0): its
// clean-ups run and the capture is written.
Event WaitEvent();
// Input that does not wait: the next event if one is already there (in a key script, only a `poll`
// line is seen here). Ends the program as WaitEvent does when the window is closed or a signal came.
std::optional<Event> PollEvent();
// Asked once when an end is requested (a signal, the window closed), before the program is ended:
// true when the program takes the request itself (the DOS program's Ctrl+Break handler). It then
// goes on, and every wait and poll gives it Escape, so that it leaves through its own way out.
void SetEndRequestHandler(bool (*handler)());
// For long waits of the machine's devices (a printer that takes no byte): keeps the window alive
// (redrawn, its events kept for the next input) and tells whether the wait should give up: an end
// was asked for (a signal, the window closed) or Escape waits in the window's input.
bool DeviceWaitShouldStop();
// From now on SIGTERM, SIGHUP, SIGINT and SIGQUIT ask the program to end: it ends cleanly at its next wait
// or poll for input; a second signal before then ends it at once.
void CatchEndSignals();
// The file in which the window keeps its place and size for the next run (before the first input).
void KeepWindowPlaceIn(const std::string& path);
// Where the mouse pointer is now (text cell).
void MousePosition(int* row, int* col);
// Whether the input comes from a person at the window as it happens (not from a key script, nor
// through another program's screen): then a button held down can be told from one released.
bool LiveInput();
// Shows the screen now if display memory changed since it was last shown (window host only).
void Present();
// Sounds the PC's bell: a short tone in the window host when the machine has sound; nothing headless.
void Bell();
// Writes a PNG of the screen as it is now (640 x 480, true palette colours). False on failure.
bool WriteCapture(const std::string& path);
// Writes the capture named by PAGELOT_CAPTURE, once (later calls do nothing). The program entry
// arranges that it runs when the program ends, however it ends.
void WriteFinalCapture();

}  // namespace host
