// A machine for the screen library's tests: C: is a fresh folder holding the programs' library
// files; the display is in 640 x 480 mode with PAGELOTD.LBR open. Commands go through HSCALL.
#pragma once

#include <string>
#include <vector>

#include "platform/host/host.h"

namespace hstest {

// The folder of drive C: (created once per test program).
const std::string& DriveC();
// Sends one command and returns the reply up to and including its end mark.
std::string Send(const std::string& command);
// Resets the library, sets mode 18 and opens the library file `lbr` from drive C:.
void Start(const std::string& lbr = "PAGELOTD.LBR");
// Input events for the next inputs: keys by name, typed text, clicks at cells.
void Queue(const std::vector<host::Event>& events);
host::Event KeyEvent(const std::string& name);
host::Event CharEvent(char c);
host::Event ClickEvent(int row, int col);
host::Event DoubleEvent(int row, int col);
std::vector<host::Event> Typed(const std::string& text);
// Whether the input is as a person gives it at the window (a held button can be seen; until the
// next Start, no). Its clock moves on 10 ms every time the library reads it.
void LiveInput(bool live);
// The colour number of one pixel of the screen.
int Pixel(int x, int y);

}  // namespace hstest
