// The SDL2 window of the window host.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/host/host.h"

namespace host::detail {

// Where the window keeps its place and size between runs ("" : nowhere). Before OpenWindow.
void SetPlaceFile(const std::string& path);
// Opens the window, resizable: where and as large as it was last (SetPlaceFile), else centred and
// twice the screen's size when the display has room for it. False when SDL cannot open one.
bool OpenWindow();
// Draws the screen into the window if display memory changed since it was last drawn, or `force`.
void PresentWindow(bool force);
// The next input event of the window, translated; waits for one when `wait`. Empty when none came
// (never when `wait`, unless the window has been closed or `stop` says so).
std::optional<Event> NextWindowEvent(bool wait, const std::function<bool()>& stop);
// True once the person has closed the window (it is gone then).
bool WindowClosed();
// Lets the window handle its own events (redraws, closing) while input comes from elsewhere.
void PumpWindow();
void CloseWindow();
// A short tone through SDL's audio, opened on the first bell; silent where there is no sound device.
void RingWindowBell();
// Why the window could not be opened.
std::string WindowError();

// The key name of a key press, as the screen library names keys; "" for keys that only type a
// character (or nothing). `sdlKey` is an SDL_Keycode, `mods` SDL_Keymod.
std::string KeyName(int sdlKey, int mods);

}  // namespace host::detail
