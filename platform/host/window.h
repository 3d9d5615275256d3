// The SDL2 window of the window host.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/host/host.h"

namespace host::detail {

// A program has the window when it calls UseWindow (the DOS programs' entry does); the functions below
// are weak references, null in a program that never calls it (a command-line tool), so that such a
// program does not load SDL and the libraries it brings.
void UseWindow();

// Where the window keeps its place and size between runs ("" : nowhere). Before OpenWindow.
[[gnu::weak]] void SetPlaceFile(const std::string& path);
// Opens the window, resizable: where and as large as it was last (SetPlaceFile), else centred and
// twice the screen's size when the display has room for it. False when SDL cannot open one.
[[gnu::weak]] bool OpenWindow();
// Draws the screen into the window if display memory changed since it was last drawn, or `force`.
[[gnu::weak]] void PresentWindow(bool force);
// The next input event of the window, translated; waits for one when `wait`. Empty when none came
// (never when `wait`, unless the window has been closed or `stop` says so).
[[gnu::weak]] std::optional<Event> NextWindowEvent(bool wait, const std::function<bool()>& stop);
// True once the person has closed the window (it is gone then).
[[gnu::weak]] bool WindowClosed();
// Lets the window handle its own events (redraws, closing) while input comes from elsewhere.
[[gnu::weak]] void PumpWindow();
[[gnu::weak]] void CloseWindow();
// A short tone through SDL's audio, opened on the first bell; silent where there is no sound device.
[[gnu::weak]] void RingWindowBell();
// Why the window could not be opened.
[[gnu::weak]] std::string WindowError();

// The key name of a key press, as the screen library names keys; "" for keys that only type a
// character (or nothing). `sdlKey` is an SDL_Keycode, `mods` SDL_Keymod.
std::string KeyName(int sdlKey, int mods);

}  // namespace host::detail
