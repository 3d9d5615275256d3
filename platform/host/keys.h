// The keyboard of the stand-in PC as the screen library names its keys: what a key script may
// press, and what the window makes of the keys a person presses.
#pragma once

#include <string>

namespace host {

// True for a key the keyboard has: ESC RET TAB BAT UPA DNA LEA RIA CAL CAR PGU PGD CPU CPD HOM END
// INS DEL BKS FK1-FK9 FKA-FKC +++ --- ALT-A to ALT-Z.
bool IsKeyboardKey(const std::string& name);
// The names, for messages: "ESC RET TAB ... ALT-A to ALT-Z".
std::string KeyboardKeyList();

}  // namespace host
