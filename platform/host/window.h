// The SDL2 window of the window host.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/host/host.h"

namespace host::detail {

// What the host asks of a window back end. UseWindow registers the SDL2 window's (the DOS programs'
// entry calls it); a program that never calls it (a command-line tool) has no window, and so does not
// load SDL and the libraries it brings.
struct WindowBackEnd {
    // Where the window keeps its place and size between runs ("" : nowhere). Before open.
    void (*setPlaceFile)(const std::string& path);
    // Opens the window, resizable: where and as large as it was last (setPlaceFile), else centred and
    // twice the screen's size when the display has room for it. False when SDL cannot open one.
    bool (*open)();
    // Why the window could not be opened.
    std::string (*error)();
    // Draws the screen into the window if display memory changed since it was last drawn, or `force`.
    void (*present)(bool force);
    // The next input event of the window, translated; waits for one when `wait`. Empty when none came
    // (never when `wait`, unless the window has been closed or `stop` says so).
    std::optional<Event> (*nextEvent)(bool wait, const std::function<bool()>& stop);
    // True once the person has closed the window (it is gone then).
    bool (*closed)();
    // Lets the window handle its own events (redraws, closing) while input comes from elsewhere.
    void (*pump)();
    // Takes the window's events into its input queue, losing none, and redraws it: for long waits
    // outside the input. True when an Escape waits in the queue.
    bool (*gather)();
    // A short tone through SDL's audio, opened on the first bell; silent where there is no sound device.
    void (*ringBell)();
};

// Registers the SDL2 window as the host's window back end.
void UseWindow();
// The host's window back end from now on (host.cpp); the one it has, or null when none was registered.
void RegisterWindow(const WindowBackEnd& backEnd);
const WindowBackEnd* RegisteredWindow();

// The key name of a key press, as the screen library names keys; "" for keys that only type a
// character (or nothing). `sdlKey` is an SDL_Keycode, `mods` SDL_Keymod.
std::string KeyName(int sdlKey, int mods);

}  // namespace host::detail
