// Key scripts: the input of headless runs and of scripted window runs.
//
// One action a line; blank lines and lines starting with '#' are ignored:
//   key NAME        a key by its screen-library name
//   text STRING     the characters of STRING (UTF-8 in the file), typed one by one
//   click ROW COL   a left click at a text cell (press and release; the pointer moves there)
//   double ROW COL  a double click at a text cell
//   drag ROW COL ROW COL  the left button pressed at the first cell, the pointer moved cell by cell
//                   to the second, the button released there
//   poll NAME       a key that only polling input sees
//   snap PATH       a PNG of the screen as it is when the reader reaches the line
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host.h"

namespace host::detail {

struct ScriptAction {
    enum class Verb { kKey, kText, kClick, kDouble, kDrag, kPoll, kSnap };
    Verb verb;
    std::string text;  // key name, code page 437 characters, or the path of a snap
    int row = 0;
    int col = 0;
    int toRow = 0;  // drag: where the button is released
    int toCol = 0;
    int line = 0;  // line number in the script, from 1
};

// Parses the text of a key script named `name`. On a malformed line returns false with
// "NAME:LINE: what is wrong" in *error.
bool ParseScript(const std::string& text, const std::string& name, std::vector<ScriptAction>* actions,
                 std::string* error);
// Reads and parses the key script at `path`.
bool LoadScript(const std::string& path, std::vector<ScriptAction>* actions, std::string* error);

// Hands out the events of a parsed script in order.
class ScriptPlayer {
  public:
    explicit ScriptPlayer(std::vector<ScriptAction> actions) : actions_(std::move(actions)) {}

    // The next event for a reader that waits: `snap` lines met on the way are carried out through
    // `snap`, `poll` lines are passed over. Empty when the script is used up.
    std::optional<Event> NextForWait(const std::function<void(const std::string& path)>& snap);
    // The next event for a reader that polls: only a `poll` line that comes next is seen here.
    std::optional<Event> NextForPoll();

  private:
    std::vector<ScriptAction> actions_;
    std::size_t next_ = 0;
    std::deque<Event> pending_;  // the rest of a text or click line
};

// An event at a text cell (pixel position: the middle of the cell).
Event CellEvent(EventKind kind, int row, int col);

}  // namespace host::detail
