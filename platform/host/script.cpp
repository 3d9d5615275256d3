/*
 * Turns the text of a key script into a list of actions and plays that list back as input events.
 * LoadScript reads a file and hands its bytes to ParseScript, which checks names and positions up
 * front, so playback needs no checks of its own. ScriptPlayer then works through the list with two
 * pieces of state that its readers share: an index of the next action and a queue of events from
 * the action already begun. A waiting reader refills the queue and moves past any action, while a
 * polling reader can take just a poll action that stands next.
 */
#include "platform/host/script.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/host/keys.h"
#include "platform/vga/cp437.h"

namespace host::detail {
namespace {

// CellEvent counts on cells of 8 x 16 pixels: 80 columns and 30 rows fill 640 x 480.
constexpr int kRows = 30;
constexpr int kCols = 80;

// The code page 437 bytes of a UTF-8 text; false when it is not UTF-8 or has a character the code
// page lacks.
bool ToCp437(const std::string& utf8, std::string* out, std::string* bad) {
    out->clear();
    // The step has no increment here: DecodeUtf8 moves i past the character it read.
    for (std::size_t i = 0; i < utf8.size();) {
        const std::optional<char32_t> c = vga::DecodeUtf8(utf8, i);
        if (!c) {
            *bad = "is not UTF-8";
            return false;
        }
        int byte = vga::Cp437FromUnicode(*c);
        // A result of 0 or less counts as no character, so the event queue never gets a NUL to
        // type.
        if (byte <= 0) {
            char text[64];
            std::snprintf(text, sizeof text, "has U+%04X, which code page 437 cannot type",
                          static_cast<unsigned>(*c));
            *bad = text;
            return false;
        }
        out->push_back(static_cast<char>(byte));
    }
    return true;
}

// The whole word must be a number in range: "5x" stops before the end and an overflowing number
// sets ec. *value may have changed even when the answer is false, as "31" does for a row.
bool ParseNumber(const std::string& word, int low, int high, int* value) {
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, *value);
    return ec == std::errc() && ptr == end && *value >= low && *value <= high;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

// Stops at the first malformed line; *actions then still holds the lines before it, so a caller
// must heed the result. Blank and comment lines count in the line number.
bool ParseScript(const std::string& text, const std::string& name, std::vector<ScriptAction>* actions,
                 std::string* error) {
    actions->clear();
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // getline removes just the '\n'. The '\r' of a CRLF file would otherwise be typed by a
        // text line or end up in a snap path.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        auto fail = [&](const std::string& what) {
            *error = name + ":" + std::to_string(number) + ": " + what;
            return false;
        };
        std::size_t start = line.find_first_not_of(" \t");
        // '#' opens a comment only as the first non-blank character, so "text #1" types "#1".
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        std::size_t verbEnd = line.find_first_of(" \t", start);
        std::string verb =
            line.substr(start, verbEnd == std::string::npos ? std::string::npos : verbEnd - start);
        // Exactly one separator is dropped, because further blanks belong to the text: "text"
        // followed by two spaces and "a" types a space and then "a".
        std::string rest = verbEnd == std::string::npos ? "" : line.substr(verbEnd + 1);
        std::vector<std::string> args = Words(rest);
        // The verb here is a placeholder; each branch below sets its own or fails.
        ScriptAction action{ScriptAction::Verb::kKey, {}, 0, 0, 0, 0, number};
        if (verb == "key" || verb == "poll") {
            if (args.size() != 1) {
                return fail("\"" + verb + "\" needs one key name, as in \"" + verb + " ESC\"");
            }
            if (!IsKeyboardKey(args[0])) {
                return fail("\"" + verb + "\" names " + args[0] + ", a key the machine does not know (" +
                            KeyboardKeyList() + ")");
            }
            action.verb = verb == "key" ? ScriptAction::Verb::kKey : ScriptAction::Verb::kPoll;
            action.text = args[0];
        } else if (verb == "text") {
            std::string bad;
            if (rest.empty()) {
                return fail("\"text\" needs the characters to type");
            }
            if (!ToCp437(rest, &action.text, &bad)) {
                return fail("the text " + bad);
            }
            action.verb = ScriptAction::Verb::kText;
        } else if (verb == "click" || verb == "double") {
            // The count is tested first, so that args is not indexed past its end.
            if (args.size() != 2 || !ParseNumber(args[0], 1, kRows, &action.row) ||
                !ParseNumber(args[1], 1, kCols, &action.col)) {
                return fail("\"" + verb + "\" needs a row (1-30) and a column (1-80), as in \"" + verb +
                            " 5 12\"");
            }
            action.verb = verb == "click" ? ScriptAction::Verb::kClick : ScriptAction::Verb::kDouble;
        } else if (verb == "drag") {
            if (args.size() != 4 || !ParseNumber(args[0], 1, kRows, &action.row) ||
                !ParseNumber(args[1], 1, kCols, &action.col) || !ParseNumber(args[2], 1, kRows, &action.toRow) ||
                !ParseNumber(args[3], 1, kCols, &action.toCol)) {
                return fail("\"drag\" needs the row and column where the button goes down and where it comes "
                            "up (rows 1-30, columns 1-80), as in \"drag 5 79 12 79\"");
            }
            action.verb = ScriptAction::Verb::kDrag;
        } else if (verb == "snap") {
            std::size_t pathStart = rest.find_first_not_of(" \t");
            if (pathStart == std::string::npos) {
                return fail("\"snap\" needs the path of the PNG to write");
            }
            action.verb = ScriptAction::Verb::kSnap;
            action.text = rest.substr(pathStart);
            // Blanks round the path are dropped, those inside it stay, so a path may contain
            // spaces.
            while (!action.text.empty() && (action.text.back() == ' ' || action.text.back() == '\t')) {
                action.text.pop_back();
            }
        } else {
            return fail("unknown action \"" + verb + "\" (key, text, click, double, drag, poll or snap)");
        }
        actions->push_back(std::move(action));
    }
    // A script without actions is valid; the player's first wait then finds it used up.
    return true;
}

bool LoadScript(const std::string& path, std::vector<ScriptAction>* actions, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": cannot read the key script";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        *error = path + ": cannot read the key script";
        return false;
    }
    return ParseScript(text.str(), path, actions, error);
}

// Inverse of the window's pixel-to-cell step: row 5, column 12 gives x = 11 * 8 + 4 = 92 and y = 4
// * 16 + 8 = 72, and 72 / 16 + 1 is 5 again.
Event CellEvent(EventKind kind, int row, int col) {
    Event event{kind, {}, row, col, (col - 1) * 8 + 4, (row - 1) * 16 + 8};
    return event;
}

std::optional<Event> ScriptPlayer::NextForWait(const std::function<void(const std::string& path)>& snap) {
    // A loop, since poll and snap lines queue nothing. The next action is begun only when the last
    // one's events are all taken, so a snap shows the screen after the program has come back for
    // more input.
    while (pending_.empty()) {
        if (next_ >= actions_.size()) {
            return std::nullopt;
        }
        const ScriptAction& action = actions_[next_++];
        switch (action.verb) {
            case ScriptAction::Verb::kKey:
                pending_.push_back(Event{EventKind::kKey, action.text});
                break;
            case ScriptAction::Verb::kText:
                for (char c : action.text) {
                    pending_.push_back(Event{EventKind::kChar, std::string(1, c)});
                }
                break;
            case ScriptAction::Verb::kClick:
                pending_.push_back(CellEvent(EventKind::kMouseMove, action.row, action.col));
                pending_.push_back(CellEvent(EventKind::kMouseDown, action.row, action.col));
                pending_.push_back(CellEvent(EventKind::kMouseUp, action.row, action.col));
                break;
            // The second press comes as kDoubleClick in place of a second kMouseDown, as the
            // window reports it.
            case ScriptAction::Verb::kDouble:
                pending_.push_back(CellEvent(EventKind::kMouseMove, action.row, action.col));
                pending_.push_back(CellEvent(EventKind::kMouseDown, action.row, action.col));
                pending_.push_back(CellEvent(EventKind::kMouseUp, action.row, action.col));
                pending_.push_back(CellEvent(EventKind::kDoubleClick, action.row, action.col));
                pending_.push_back(CellEvent(EventKind::kMouseUp, action.row, action.col));
                break;
            case ScriptAction::Verb::kDrag: {
                pending_.push_back(CellEvent(EventKind::kMouseMove, action.row, action.col));
                pending_.push_back(CellEvent(EventKind::kMouseDown, action.row, action.col));
                // The pointer passes every cell on the way, as a hand moves it.
                const int steps = std::max(std::abs(action.toRow - action.row), std::abs(action.toCol - action.col));
                // For "drag 1 1 3 5" steps is 4 and the cells are (1,2), (2,3), (2,4), (3,5):
                // multiplying before dividing makes the last step land on the target. With both
                // cells the same, steps is 0 and the loop, with its division, is skipped.
                for (int k = 1; k <= steps; ++k) {
                    pending_.push_back(CellEvent(EventKind::kMouseMove,
                                                 action.row + (action.toRow - action.row) * k / steps,
                                                 action.col + (action.toCol - action.col) * k / steps));
                }
                pending_.push_back(CellEvent(EventKind::kMouseUp, action.toRow, action.toCol));
                break;
            }
            // The line is used up here, so a later poll no longer finds it.
            case ScriptAction::Verb::kPoll:
                break;  // only polling input sees it
            case ScriptAction::Verb::kSnap:
                snap(action.text);
                break;
        }
    }
    Event event = pending_.front();
    pending_.pop_front();
    return event;
}

std::optional<Event> ScriptPlayer::NextForPoll() {
    // Anything else in front, even a queued event, gives no event and stays where it is for the
    // next wait. The end of the script looks the same to a polling reader.
    if (!pending_.empty() || next_ >= actions_.size() || actions_[next_].verb != ScriptAction::Verb::kPoll) {
        return std::nullopt;
    }
    return Event{EventKind::kKey, actions_[next_++].text};
}

}  // namespace host::detail
