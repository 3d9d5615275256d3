/*
 * Turns the source text of screens, icons and menus into members of a Library, and checks that a
 * finished library fits together. CompileSource runs one Compiler, which splits each line into
 * tokens and hands them to the statement method of the block that is open. Statements fill the
 * member under construction, "end" moves it to a private Library, and the caller's library
 * receives the members only if the whole text had no error. Errors are collected with their line
 * while reading goes on. CheckLibrary belongs after the last source, because a screen may show an
 * icon from another one.
 */
#include "platform/hs/source.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "platform/dos/upper.h"

namespace hs {

namespace {

// The quoted flag keeps a text such as "END" apart from the word END, and lets an empty text ""
// exist as a token.
struct Token {
    std::string text;
    bool quoted = false;
};

// The names are in capitals because Colour looks them up after UpperCase. The table is built on
// the first call and shared afterwards.
const std::map<std::string, int>& ColourNames() {
    static const std::map<std::string, int> names = {
        {"BLACK", 0},     {"BLUE", 1},          {"GREEN", 2},       {"CYAN", 3},
        {"RED", 4},       {"MAGENTA", 5},       {"BROWN", 6},       {"LIGHTGRAY", 7},
        {"DARKGRAY", 8},  {"LIGHTBLUE", 9},     {"LIGHTGREEN", 10}, {"LIGHTCYAN", 11},
        {"LIGHTRED", 12}, {"LIGHTMAGENTA", 13}, {"YELLOW", 14},     {"WHITE", 15}};
    return names;
}

// Expects a name already in capitals, since the extension is compared exactly. The first dot
// decides: MAIN.AID has it at index 4 and the rest equals ".AID", while A.B.AID fails because the
// rest is ".B.AID".
bool ValidMemberName(const std::string& name, const char* extension) {
    std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 8 || name.substr(dot) != extension) {
        return false;
    }
    for (char c : name.substr(0, dot)) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '$')) {
            return false;
        }
    }
    return true;
}

// One object serves one source text: the line counter, the failure flag and the collected members
// are not reset by Run. The error list belongs to the caller and must outlive the object.
class Compiler {
  public:
    Compiler(const std::string& file, std::vector<SourceError>* errors) : file_(file), errors_(errors) {}

    // Compiles the text and returns true only without errors; otherwise the library is left as it
    // was.
    bool Run(const std::string& text, Library* library) {
        std::size_t start = 0;
        // The <= gives an empty text, or one that ends in a newline, a last empty line. An
        // unclosed block is therefore reported on the line after the final newline.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            ++line_;
            // Lines are split at \n, so a text with \r\n endings leaves a \r to drop here.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::vector<Token> tokens;
            // Blank and comment lines give no tokens and are skipped, which lets Statement rely on
            // t[0]. A line that fails in Tokenize is dropped whole, its error already recorded.
            if (Tokenize(line, &tokens) && !tokens.empty()) {
                Statement(tokens);
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
        // A member still open here has not reached out_. The message names the line where the
        // block began, as the current line is merely the end of the text.
        if (block_ != Block::kNone) {
            Error("the block begun on line " + std::to_string(blockLine_) + " has no \"end\"");
        }
        // One error anywhere holds back all members of this text, including those that were read
        // without trouble.
        if (failed_) {
            return false;
        }
        // Members are appended, so several sources can be compiled one after another into the same
        // library.
        for (Screen& s : out_.screens) {
            library->screens.push_back(std::move(s));
        }
        for (Icon& i : out_.icons) {
            library->icons.push_back(std::move(i));
        }
        for (Menu& m : out_.menus) {
            library->menus.push_back(std::move(m));
        }
        return true;
    }

  private:
    enum class Block { kNone, kScreen, kIcon, kMenu };

    // Records the message at the current line and returns; the calling method has to leave its
    // statement itself. Reading continues with the next line, so one run can report several
    // errors.
    void Error(const std::string& message) {
        errors_->push_back(SourceError{file_, line_, message});
        failed_ = true;
    }

    // Splits a line into bare words and quoted texts. A # begins a comment only where a new token
    // could begin: in A#B it is part of the word, and between quotes it is ordinary text.
    bool Tokenize(const std::string& line, std::vector<Token>* tokens) {
        std::size_t i = 0;
        while (i < line.size()) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (std::isspace(c)) {
                ++i;
            } else if (c == '#') {
                break;
            } else if (c == '"') {
                Token t;
                t.quoted = true;
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    char d = line[i];
                    if (d == '"') {
                        closed = true;
                        ++i;
                        break;
                    }
                    // A backslash that is the last character of the line has nothing to escape and
                    // is taken as itself; the text then fails as not closed.
                    if (d == '\\' && i + 1 < line.size()) {
                        char e = line[i + 1];
                        // Takes exactly two hex digits, so \x41B gives "A" followed by "B", and i
                        // moves on by 4. This form can write byte values that are awkward to type.
                        // With fewer digits it ends in the unknown-escape error below.
                        if (e == 'x' && i + 3 < line.size() &&
                            std::isxdigit(static_cast<unsigned char>(line[i + 2])) &&
                            std::isxdigit(static_cast<unsigned char>(line[i + 3]))) {
                            t.text.push_back(
                                static_cast<char>(std::strtol(line.substr(i + 2, 2).c_str(), nullptr, 16)));
                            i += 4;
                            continue;
                        }
                        if (e == '"' || e == '\\') {
                            t.text.push_back(e);
                            i += 2;
                            continue;
                        }
                        Error("unknown escape \\" + std::string(1, e) +
                              " in a text (use \\\", \\\\ or \\xHH)");
                        return false;
                    }
                    t.text.push_back(d);
                    ++i;
                }
                if (!closed) {
                    Error("text not closed by \"");
                    return false;
                }
                tokens->push_back(std::move(t));
            } else {
                Token t;
                // The blank or quote that ends the word is left for the outer loop, so ink"X"
                // gives the word ink and the text X. The first character is neither of the two, so
                // the loop takes at least one and the outer loop moves on.
                while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) &&
                       line[i] != '"') {
                    t.text.push_back(line[i]);
                    ++i;
                }
                tokens->push_back(std::move(t));
            }
        }
        return true;
    }

    // ---- values ----

    std::optional<int> Number(const Token& t, int low, int high, const char* what) {
        if (!t.quoted && !t.text.empty()) {
            char* end = nullptr;
            long v = std::strtol(t.text.c_str(), &end, 0);
            // The whole token must be used up: 12a stops at the a and is reported as "expected"
            // instead of out of range. A number too large for long comes back as the limit of long
            // and fails the range test.
            if (*end == '\0') {
                if (v < low || v > high) {
                    Error(std::string(what) + " " + t.text + " is not within " + std::to_string(low) +
                          " to " + std::to_string(high));
                    return std::nullopt;
                }
                return static_cast<int>(v);
            }
        }
        Error(std::string(what) + " expected, found \"" + t.text + "\"");
        return std::nullopt;
    }

    // Accepts a colour name in upper or lower case or a number from 0 to 15. A quoted name skips
    // the table and is then refused by Number, which takes no quoted tokens.
    std::optional<std::uint8_t> Colour(const Token& t) {
        auto it = ColourNames().find(dos::UpperCase(t.text));
        if (!t.quoted && it != ColourNames().end()) {
            return static_cast<std::uint8_t>(it->second);
        }
        auto n = Number(t, 0, 15, "colour");
        if (!n) {
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(*n);
    }

    // Pads the name with blanks to three characters, so F1 becomes "F1 " and keys have one fixed
    // width. Upper and lower case are kept as written, and the quoted form is accepted as well.
    std::optional<KeyName> Key(const Token& t) {
        if (t.text.empty() || t.text.size() > 3) {
            Error("a key name has 1 to 3 characters, found \"" + t.text + "\"");
            return std::nullopt;
        }
        KeyName key = t.text;
        key.resize(3, ' ');
        return key;
    }

    // Insists on quotes, so a forgotten pair is reported instead of a bare word passing as text.
    std::optional<std::string> Text(const Token& t) {
        if (!t.quoted) {
            Error("a text in double quotes expected, found " + t.text);
            return std::nullopt;
        }
        return t.text;
    }

    // Positional numbers, then "word value" options; returns false when something was wrong.
    struct Options {
        // Keyed by the option word in capitals. A word given twice keeps its last value.
        std::map<std::string, Token> values;
        std::set<std::string> flags;
    };
    // Walks the tokens from index from: a word in flags stands alone, a word in valued takes the
    // token after it. For ink RED paper 1 the result is INK = RED and PAPER = 1. The values are
    // stored unchecked, and the caller converts them with Number, Colour, Key or Text.
    bool ReadOptions(const std::vector<Token>& tokens, std::size_t from, const std::set<std::string>& valued,
                     const std::set<std::string>& flags, Options* out) {
        for (std::size_t i = from; i < tokens.size(); ++i) {
            std::string word = dos::UpperCase(tokens[i].text);
            if (!tokens[i].quoted && flags.count(word) != 0) {
                out->flags.insert(word);
            } else if (!tokens[i].quoted && valued.count(word) != 0) {
                if (i + 1 >= tokens.size()) {
                    Error("\"" + tokens[i].text + "\" needs a value");
                    return false;
                }
                // The increment consumes the value, so that it is not read as the next option
                // word, even if it looks like one.
                out->values[word] = tokens[++i];
            } else {
                Error("unexpected \"" + tokens[i].text + "\"");
                return false;
            }
        }
        return true;
    }

    // The count includes the statement word itself: "place ROW COL" needs 3. It is a minimum that
    // makes the fixed indexes valid; further tokens are left to the caller.
    bool Need(const std::vector<Token>& tokens, std::size_t count, const char* form) {
        if (tokens.size() < count) {
            Error(std::string("too few values; the form is: ") + form);
            return false;
        }
        return true;
    }

    // An option that is absent counts as success and leaves *colour at its default. False means
    // that Colour has already recorded an error.
    bool ColourOption(const Options& o, const char* word, std::uint8_t* colour) {
        auto it = o.values.find(word);
        if (it == o.values.end()) {
            return true;
        }
        auto c = Colour(it->second);
        if (!c) {
            return false;
        }
        *colour = *c;
        return true;
    }

    // ---- statements ----

    void Statement(const std::vector<Token>& t) {
        std::string word = dos::UpperCase(t[0].text);
        // A line may begin with a quoted text only in the pixel layer of an icon, where the text
        // is a row of digits.
        if (t[0].quoted && !(block_ == Block::kIcon && pixelRows_ >= 0)) {
            Error("a statement begins with a word");
            return;
        }
        switch (block_) {
            case Block::kNone:
                Begin(word, t);
                return;
            case Block::kScreen:
                ScreenStatement(word, t);
                return;
            case Block::kIcon:
                IconStatement(word, t);
                return;
            case Block::kMenu:
                MenuStatement(word, t);
                return;
        }
    }

    // Opens a block. A wrong name is reported, but the block is opened all the same; otherwise the
    // lines up to its "end" would each add an error about standing outside a block.
    void Begin(const std::string& word, const std::vector<Token>& t) {
        if (word == "END") {
            Error("\"end\" without a block");
            return;
        }
        if (word != "SCREEN" && word != "PARTIAL" && word != "ICON" && word != "MENU") {
            Error("\"screen\", \"partial\", \"icon\" or \"menu\" expected, found \"" + t[0].text + "\"");
            return;
        }
        if (t.size() < 2) {
            Error("the block needs a member name");
            return;
        }
        std::string name = dos::UpperCase(t[1].text);
        blockLine_ = line_;
        if (word == "SCREEN" || word == "PARTIAL") {
            if (!ValidMemberName(name, ".AID")) {
                Error("a screen is named NAME.AID (at most 8 characters before the dot), not " + t[1].text);
            }
            if (t.size() > 2) {
                Error("unexpected \"" + t[2].text + "\"");
            }
            block_ = Block::kScreen;
            // Starts from a fresh Screen, because EndScreen moved the previous one away.
            screen_ = Screen{};
            screen_.name = name;
            screen_.partial = word == "PARTIAL";
            // Has to be cleared here, or a screen without "size" would pass on the strength of the
            // one before it.
            haveSize_ = false;
        } else if (word == "ICON") {
            if (!ValidMemberName(name, ".ICO")) {
                Error("an icon is named NAME.ICO (at most 8 characters before the dot), not " + t[1].text);
            }
            block_ = Block::kIcon;
            icon_ = Icon{};
            icon_.name = name;
            // Back to "no pixel layer yet", so that the first lines of this icon are read as
            // statements and not as pixel rows.
            pixelRows_ = -1;
            if (t.size() != 4) {
                Error("the form is: icon NAME.ICO ROWS COLS");
                return;
            }
            // Both numbers are read before either is tested, so a line with two mistakes reports
            // both. An icon can be at most as large as the 30 x 80 screen.
            auto rows = Number(t[2], 1, 30, "rows");
            auto cols = Number(t[3], 1, 80, "columns");
            if (rows && cols) {
                icon_.rows = *rows;
                icon_.cols = *cols;
            }
        } else {
            if (!ValidMemberName(name, ".MNU")) {
                Error("a menu is named NAME.MNU (at most 8 characters before the dot), not " + t[1].text);
            }
            block_ = Block::kMenu;
            menu_ = Menu{};
            menu_.name = name;
        }
    }

    // Rows and columns count from 1 and the last cell is included: 10 columns from column 71 end
    // at 71 + 10 - 1 = 80. The size known so far is used, so in a full screen "size" must come
    // before whatever is checked here.
    bool InsideScreen(int row, int col, int rows, int cols) {
        // Partial screens may reach beyond their size (they are placed by the program).
        if (screen_.partial) {
            return true;
        }
        if (row < 1 || col < 1 || row + rows - 1 > screen_.rows || col + cols - 1 > screen_.cols) {
            Error("this lies outside the screen's " + std::to_string(screen_.rows) + " x " +
                  std::to_string(screen_.cols) + " cells");
            return false;
        }
        return true;
    }

    // Hands the statement on by its word. The statements "option" and "line" carry no field name
    // and apply to the last field added, so their order in the source matters.
    void ScreenStatement(const std::string& word, const std::vector<Token>& t) {
        Screen& s = screen_;
        if (word == "END") {
            EndScreen();
        } else if (word == "PLACE" || word == "SIZE") {
            PlaceOrSize(word, t);
        } else if (word == "COLOURS" || word == "COLORS") {
            ScreenColours(t);
        } else if (word == "FRAME") {
            Frame(t);
        } else if (word == "TITLE") {
            Title(t);
        } else if (word == "SHADOW") {
            s.shadow = true;
        } else if (word == "OWNKEYS") {
            s.ownKeys = true;
        } else if (word == "MENUBAR") {
            s.menuBar = true;
        } else if (word == "MESSAGELINE") {
            s.messageLine = true;
        } else if (word == "TEXT") {
            TextStatement(t);
        } else if (word == "FILL" || word == "BOX" || word == "AREA") {
            FillBoxOrArea(word, t);
        } else if (word == "HLINE") {
            HorizontalLine(t);
        } else if (word == "ICON") {
            ScreenIcon(t);
        } else if (word == "FIELD") {
            FieldStatement(t);
        } else if (word == "OPTION") {
            FieldOption(t);
        } else if (word == "LINE") {
            FieldLine(t);
        } else if (word == "KEYS") {
            FieldKeys(t);
        } else {
            Error("unknown statement \"" + t[0].text + "\" in screen " + s.name);
        }
    }

    // Makes the checks that need the finished screen, because "place" and "size" may come in
    // either order.
    void EndScreen() {
        Screen& s = screen_;
        if (!haveSize_ && !s.partial) {
            Error("screen " + s.name + " has no \"size\"");
        }
        // A full screen must fit where it is placed: 20 rows from row 11 end at row 30 and fit,
        // from row 12 they don't. Partial screens are exempt.
        if (!s.partial && (s.row < 1 || s.col < 1 || s.row + s.rows - 1 > 30 || s.col + s.cols - 1 > 80)) {
            Error("screen " + s.name + " does not fit the 30 x 80 screen at its place");
        }
        // A screen with errors is stored too; this does no harm because Run throws everything away
        // once failed_ is set.
        out_.screens.push_back(std::move(s));
        block_ = Block::kNone;
        return;
    }

    // The two statements share one form but not one range. A place may be zero or negative, which
    // suits partial screens; for full ones EndScreen refuses it.
    void PlaceOrSize(const std::string& word, const std::vector<Token>& t) {
        Screen& s = screen_;
        if (!Need(t, 3, word == "PLACE" ? "place ROW COL" : "size ROWS COLS")) {
            return;
        }
        auto a = Number(t[1], word == "PLACE" ? -30 : 1, 30, "row");
        auto b = Number(t[2], word == "PLACE" ? -80 : 1, 81, "column");
        if (!a || !b) {
            return;
        }
        if (word == "PLACE") {
            s.row = *a;
            s.col = *b;
        } else {
            s.rows = *a;
            s.cols = *b;
            haveSize_ = true;
        }
    }

    void ScreenColours(const std::vector<Token>& t) {
        Screen& s = screen_;
        if (!Need(t, 3, "colours INK PAPER")) {
            return;
        }
        // Ink and paper are both read before the test, so two wrong colours give two errors, and
        // the pair is set together or not at all.
        auto ink = Colour(t[1]);
        auto paper = Colour(t[2]);
        if (ink && paper) {
            s.ink = *ink;
            s.paper = *paper;
        }
    }

    void Frame(const std::vector<Token>& t) {
        Screen& s = screen_;
        if (!Need(t, 2, "frame single|double [INK]")) {
            return;
        }
        std::string style = dos::UpperCase(t[1].text);
        if (style == "SINGLE") {
            s.frame = FrameStyle::kSingle;
        } else if (style == "DOUBLE") {
            s.frame = FrameStyle::kDouble;
        } else {
            Error("\"single\" or \"double\" expected");
            return;
        }
        // The ink is optional; without it frameInk keeps its default.
        if (t.size() > 2) {
            auto ink = Colour(t[2]);
            if (ink) {
                s.frameInk = *ink;
            }
        }
    }

    void Title(const std::vector<Token>& t) {
        Screen& s = screen_;
        if (!Need(t, 2, "title \"TEXT\" [INK PAPER]")) {
            return;
        }
        auto text = Text(t[1]);
        if (text) {
            s.title = *text;
        }
        // The title's colours are read as a pair, ink and then paper; otherwise the defaults stay.
        if (t.size() >= 4) {
            auto ink = Colour(t[2]);
            auto paper = Colour(t[3]);
            if (ink && paper) {
                s.titleInk = *ink;
                s.titlePaper = *paper;
            }
        }
    }

    // Reads the required values by position and the options by word, and adds the element only
    // after everything has been accepted.
    void TextStatement(const std::vector<Token>& t) {
        Screen& s = screen_;
        if (!Need(t, 4, "text ROW COL \"TEXT\" [ink C] [paper C]")) {
            return;
        }
        Element e;
        e.kind = ElementKind::kText;
        if (!Place(t, &e.row, &e.col)) {
            return;
        }
        auto text = Text(t[3]);
        Options o;
        // The chain stops at the first part that fails, and that part has already recorded its
        // error.
        if (!text || !ReadOptions(t, 4, {"INK", "PAPER"}, {}, &o) || !ColourOption(o, "INK", &e.ink) ||
            !ColourOption(o, "PAPER", &e.paper)) {
            return;
        }
        e.text = *text;
        // The width is counted after escapes are resolved: a text written as \x41B takes 2 cells,
        // not 5.
        e.cols = static_cast<int>(e.text.size());
        // An empty text is checked as one cell, so its position must still lie inside the screen.
        if (InsideScreen(e.row, e.col, 1, std::max(1, e.cols))) {
            s.elements.push_back(e);
        }
    }

    // One method serves three statements with the same four leading numbers. After these, "box"
    // has a style and perhaps a title, and "area" must have a key.
    void FillBoxOrArea(const std::string& word, const std::vector<Token>& t) {
        Screen& s = screen_;
        const char* form = word == "FILL" ? "fill ROW COL ROWS COLS [char N] [ink C] [paper C]"
                           : word == "BOX"
                               ? "box ROW COL ROWS COLS single|double [\"TITLE\"] [ink C] [paper C]"
                               : "area ROW COL ROWS COLS key KEY";
        if (!Need(t, 5, form)) {
            return;
        }
        Element e;
        e.kind = word == "FILL" ? ElementKind::kFill : word == "BOX" ? ElementKind::kBox : ElementKind::kArea;
        if (!Place(t, &e.row, &e.col)) {
            return;
        }
        auto rows = Number(t[3], 1, 30, "rows");
        // Allows 81 columns for partial screens; a full screen of that width is refused by
        // EndScreen.
        auto cols = Number(t[4], 1, 81, "columns");
        if (!rows || !cols) {
            return;
        }
        e.rows = *rows;
        e.cols = *cols;
        std::size_t next = 5;
        if (word == "BOX") {
            if (!Need(t, 6, form)) {
                return;
            }
            std::string style = dos::UpperCase(t[5].text);
            if (style != "SINGLE" && style != "DOUBLE") {
                Error("\"single\" or \"double\" expected");
                return;
            }
            e.style = style == "SINGLE" ? FrameStyle::kSingle : FrameStyle::kDouble;
            // Options begin at index 6 for a box, or at 7 if a quoted title follows the style. The
            // quotes tell a title from an option word, so a box may be titled "INK".
            next = 6;
            if (next < t.size() && t[next].quoted) {
                e.text = t[next].text;
                ++next;
            }
        }
        Options o;
        // The option words are the same for all three statements.
        if (!ReadOptions(t, next, {"INK", "PAPER", "CHAR", "KEY"}, {}, &o) ||
            !ColourOption(o, "INK", &e.ink) || !ColourOption(o, "PAPER", &e.paper)) {
            return;
        }
        if (o.values.count("CHAR")) {
            auto c = Number(o.values["CHAR"], 0, 255, "character");
            if (!c) {
                return;
            }
            e.character = static_cast<std::uint8_t>(*c);
        }
        if (word == "AREA") {
            // The key is looked for by name, so it may stand before or after other options.
            if (!o.values.count("KEY")) {
                Error("a mouse area needs its key: area ROW COL ROWS COLS key KEY");
                return;
            }
        }
        if (o.values.count("KEY")) {
            auto key = Key(o.values["KEY"]);
            if (!key) {
                return;
            }
            e.key = *key;
        }
        if (InsideScreen(e.row, e.col, e.rows, e.cols)) {
            s.elements.push_back(e);
        }
    }

    // A line is one cell row high, so the statement takes columns but no rows.
    void HorizontalLine(const std::vector<Token>& t) {
        Screen& s = screen_;
        if (!Need(t, 4, "hline ROW COL COLS [single|double] [ink C] [paper C]")) {
            return;
        }
        Element e;
        e.kind = ElementKind::kHLine;
        if (!Place(t, &e.row, &e.col)) {
            return;
        }
        auto cols = Number(t[3], 1, 80, "columns");
        if (!cols) {
            return;
        }
        e.cols = *cols;
        std::size_t next = 4;
        // The style is optional and is only looked at here: if the token is neither word, next
        // stays 4 and ReadOptions treats it as an option.
        if (next < t.size() &&
            (dos::UpperCase(t[next].text) == "SINGLE" || dos::UpperCase(t[next].text) == "DOUBLE")) {
            e.style = dos::UpperCase(t[next].text) == "SINGLE" ? FrameStyle::kSingle : FrameStyle::kDouble;
            ++next;
        }
        Options o;
        if (!ReadOptions(t, next, {"INK", "PAPER"}, {}, &o) || !ColourOption(o, "INK", &e.ink) ||
            !ColourOption(o, "PAPER", &e.paper)) {
            return;
        }
        if (InsideScreen(e.row, e.col, 1, e.cols)) {
            s.elements.push_back(e);
        }
    }

    // The bounds of an icon are not checked here, because the statement gives just its corner and
    // its picture may be defined later or in another source.
    void ScreenIcon(const std::vector<Token>& t) {
        Screen& s = screen_;
        if (!Need(t, 4, "icon ROW COL PICTURE.ICO [key KEY]")) {
            return;
        }
        Element e;
        e.kind = ElementKind::kIcon;
        if (!Place(t, &e.row, &e.col)) {
            return;
        }
        // In capitals, because Begin stores icon names that way and CheckLibrary looks for an
        // exact match.
        e.text = dos::UpperCase(t[3].text);
        Options o;
        if (!ReadOptions(t, 4, {"KEY"}, {}, &o)) {
            return;
        }
        if (o.values.count("KEY")) {
            auto key = Key(o.values["KEY"]);
            if (!key) {
                return;
            }
            e.key = *key;
        }
        s.elements.push_back(e);
    }

    // Adds a choice to the most recent field. The test for an empty list comes first because
    // back() needs at least one field.
    void FieldOption(const std::vector<Token>& t) {
        Screen& s = screen_;
        if (s.fields.empty() || s.fields.back().kind != FieldKind::kChoice) {
            Error("\"option\" belongs after a choice field");
            return;
        }
        if (!Need(t, 4, "option ROW COL \"LABEL\"")) {
            return;
        }
        ChoiceOption opt;
        if (!Place(t, &opt.row, &opt.col)) {
            return;
        }
        auto label = Text(t[3]);
        if (!label) {
            return;
        }
        opt.label = *label;
        // An option takes four cells more than its label: with a label of 6 characters at column
        // 71, it ends at 71 + 10 - 1 = 80 and just fits.
        if (InsideScreen(opt.row, opt.col, 1, static_cast<int>(opt.label.size()) + 4)) {
            s.fields.back().options.push_back(opt);
        }
    }

    // Gives a text or list field its first contents, one line per statement and in source order.
    // Fewer lines than the field has are accepted, more are an error.
    void FieldLine(const std::vector<Token>& t) {
        Screen& s = screen_;
        if (s.fields.empty() ||
            (s.fields.back().kind != FieldKind::kText && s.fields.back().kind != FieldKind::kList)) {
            Error("\"line\" belongs after a text or list field");
            return;
        }
        if (!Need(t, 2, "line \"TEXT\"")) {
            return;
        }
        auto text = Text(t[1]);
        if (!text) {
            return;
        }
        Field& f = s.fields.back();
        // The limit comes from the "lines" option of the field statement, which has been read
        // completely by this time.
        if (static_cast<int>(f.lineValues.size()) >= f.lines) {
            Error("field " + f.name + " has only " + std::to_string(f.lines) + " lines");
            return;
        }
        f.lineValues.push_back(*text);
    }

    // Takes any number of KEY=ACTION words on a line and adds them to the keys already listed, so
    // the statement may be repeated.
    void FieldKeys(const std::vector<Token>& t) {
        Screen& s = screen_;
        for (std::size_t i = 1; i < t.size(); ++i) {
            // The last = is the divider, so the = key itself can be named: ==A gives key "=" and
            // action A. Exactly one character must follow; in F1=A the = is at 2 and 2 + 2 equals
            // the length 4.
            std::size_t eq = t[i].text.rfind('=');
            if (t[i].quoted || eq == std::string::npos || eq + 2 != t[i].text.size()) {
                Error("KEY=ACTION expected (action A, V, N or P), found \"" + t[i].text + "\"");
                return;
            }
            // The part before the = goes through Key like other key names, so it is padded in the
            // same way. An empty part, as in =A, is refused there.
            Token keyToken{t[i].text.substr(0, eq), false};
            auto key = Key(keyToken);
            char action = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i].text.back())));
            if (!key) {
                return;
            }
            if (action != 'A' && action != 'V' && action != 'N' && action != 'P') {
                Error("the action of " + keyToken.text + " is A, V, N or P");
                return;
            }
            s.exitKeys.push_back(ExitEntry{*key, action});
        }
    }

    // Reads row and column from t[1] and t[2], so the caller must have made sure of three tokens.
    // The ranges reach beyond the screen for partial ones; for others InsideScreen narrows them.
    // Nothing is written unless both are valid.
    bool Place(const std::vector<Token>& t, int* row, int* col) {
        auto r = Number(t[1], -30, 60, "row");
        auto c = Number(t[2], -80, 161, "column");
        if (!r || !c) {
            return false;
        }
        *row = *r;
        *col = *c;
        return true;
    }

    // Works in stages: name, kind, place, options, then the rules that join several of them. The
    // field is added at the very end, so a refused one does not become the target of later
    // "option" or "line" statements.
    void FieldStatement(const std::vector<Token>& t) {
        static const std::map<std::string, FieldKind> kinds = {
            {"ENTRY", FieldKind::kEntry}, {"NUMBER", FieldKind::kNumber},   {"CHOICE", FieldKind::kChoice},
            {"CHECK", FieldKind::kCheck}, {"DISPLAY", FieldKind::kDisplay}, {"TEXT", FieldKind::kText},
            {"LIST", FieldKind::kList},   {"BUTTON", FieldKind::kButton},   {"ICON", FieldKind::kIcon},
            {"DROP", FieldKind::kDrop}};
        if (!Need(t, 5,
                  "field NAME KIND ROW COL [width N] [lines N] [max N] [key K] [label \"T\"] [value \"V\"] "
                  "[icon P.ICO] [ink C] [paper C] [notab]")) {
            return;
        }
        Field f;
        f.name = dos::UpperCase(t[1].text);
        if (t[1].quoted || f.name.empty() || f.name.size() > 10) {
            Error("a field name has 1 to 10 characters, found \"" + t[1].text + "\"");
            return;
        }
        // A name must be unique within its own screen; other screens may use it again. Names are
        // compared in capitals, so Name and NAME are the same.
        for (const Field& other : screen_.fields) {
            if (other.name == f.name) {
                Error("field " + f.name + " is named twice in screen " + screen_.name);
                return;
            }
        }
        auto kind = kinds.find(dos::UpperCase(t[2].text));
        if (kind == kinds.end()) {
            Error("unknown field kind \"" + t[2].text +
                  "\" (entry, number, choice, check, display, text, list, button, icon, drop)");
            return;
        }
        f.kind = kind->second;
        Token rowToken = t[3];
        Token colToken = t[4];
        // Place expects row and column at 1 and 2, but here they stand at 3 and 4, so a short list
        // with the right positions is passed.
        std::vector<Token> place = {t[0], rowToken, colToken};
        if (!Place(place, &f.row, &f.col)) {
            return;
        }
        Options o;
        if (!ReadOptions(t, 5, {"WIDTH", "LINES", "MAX", "KEY", "LABEL", "VALUE", "ICON", "INK", "PAPER"},
                         {"NOTAB"}, &o) ||
            !ColourOption(o, "INK", &f.ink) || !ColourOption(o, "PAPER", &f.paper)) {
            return;
        }
        if (o.values.count("WIDTH")) {
            auto w = Number(o.values["WIDTH"], 1, 80, "width");
            if (!w) {
                return;
            }
            f.width = *w;
        }
        if (o.values.count("LINES")) {
            auto l = Number(o.values["LINES"], 1, 30, "lines");
            if (!l) {
                return;
            }
            f.lines = *l;
        }
        if (o.values.count("MAX")) {
            auto m = Number(o.values["MAX"], 1, 255, "length");
            if (!m) {
                return;
            }
            f.maxLength = *m;
        }
        if (o.values.count("KEY")) {
            auto key = Key(o.values["KEY"]);
            if (!key) {
                return;
            }
            f.key = *key;
        }
        // Label and value must both be quoted texts, and both may be left out.
        for (const char* word : {"LABEL", "VALUE"}) {
            if (o.values.count(word)) {
                auto text = Text(o.values[word]);
                if (!text) {
                    return;
                }
                (std::string(word) == "LABEL" ? f.label : f.value) = *text;
            }
        }
        if (o.values.count("ICON")) {
            f.icon = dos::UpperCase(o.values["ICON"].text);
        }
        f.tabStop = o.flags.count("NOTAB") == 0;
        if (f.kind == FieldKind::kIcon) {
            if (f.icon.empty()) {
                Error("an icon field needs its picture: icon NAME.ICO");
                return;
            }
            // An icon field is no tab stop, with or without "notab".
            f.tabStop = false;
        }
        // These two kinds act by giving a key when clicked, so one without a key could not do
        // anything.
        if ((f.kind == FieldKind::kButton || f.kind == FieldKind::kIcon) && f.key.empty()) {
            Error("a " + t[2].text + " field needs the key a click gives: key KEY");
            return;
        }
        // Comes after the options because it depends on both the kind and the final number of
        // lines.
        if (f.kind != FieldKind::kText && f.kind != FieldKind::kList && f.lines != 1) {
            Error("only text and list fields have more than one line");
            return;
        }
        if (f.kind == FieldKind::kButton && f.label.empty()) {
            Error("a button needs its label: label \"TEXT\"");
            return;
        }
        // A check field with a label and a width below 4 gets its width from the label: "Sound"
        // gives 4 + 5 = 9. This must come before the bounds check, which uses the new width. A
        // width of 4 or more stays as given.
        if (f.kind == FieldKind::kCheck && !f.label.empty() && f.width < 4) {
            f.width = 4 + static_cast<int>(f.label.size());
        }
        int rows = f.lines;
        int cols = f.width;
        // An icon field is left out of the check for the same reason as in ScreenIcon: its extent
        // is that of a picture not looked up here.
        if (f.kind != FieldKind::kIcon && !InsideScreen(f.row, f.col, rows, cols)) {
            return;
        }
        screen_.fields.push_back(std::move(f));
    }

    // Has two modes, chosen by pixelRows_: statements while it is -1, and pixel rows from "pixels"
    // until "end". The cell rows must therefore come before "pixels".
    void IconStatement(const std::string& word, const std::vector<Token>& t) {
        if (pixelRows_ >= 0 && word != "END") {
            // Rows of the pixel layer: one text of cols*8 colour digits (0-9, A-F) or "." for none.
            auto text = Text(t[0]);
            if (!text) {
                return;
            }
            // A cell is 8 pixels wide, so an icon of 4 columns needs 32 digits in each row.
            if (static_cast<int>(text->size()) != icon_.cols * 8) {
                Error("a pixel row of " + icon_.name + " has " + std::to_string(icon_.cols * 8) +
                      " digits, not " + std::to_string(text->size()));
                return;
            }
            for (char c : *text) {
                // A dot becomes kNoColour and a hex digit its value, so A or a gives 10. Other
                // characters give -1, which is why negative values mean an error.
                int v = c == '.' ? kNoColour
                        : std::isxdigit(static_cast<unsigned char>(c))
                            ? static_cast<int>(std::strtol(std::string(1, c).c_str(), nullptr, 16))
                            : -1;
                if (v < 0) {
                    Error(std::string("pixel \"") + c + "\" is not a colour digit or \".\"");
                    return;
                }
                icon_.pixels.push_back(static_cast<std::uint8_t>(v));
            }
            // Only complete rows are counted; a row with a wrong digit returns earlier.
            ++pixelRows_;
            return;
        }
        // Statement lets quoted tokens through in the pixel layer, and a quoted "end" is not taken
        // as a row above, as word has lost its quotes. It is stopped here so that it can't close
        // the block.
        if (t[0].quoted) {
            Error("a statement begins with a word");
            return;
        }
        if (word == "END") {
            // A cell is 16 pixels high, so 2 rows of cells need 32 pixel rows. An icon without a
            // pixel layer has -1 here and is not measured.
            if (pixelRows_ >= 0 && pixelRows_ != icon_.rows * 16) {
                Error("icon " + icon_.name + " has " + std::to_string(pixelRows_) + " pixel rows, not " +
                      std::to_string(icon_.rows * 16));
            }
            // Either layer is enough by itself, and an icon may have both.
            if (icon_.cells.empty() && icon_.pixels.empty()) {
                Error("icon " + icon_.name + " has neither cells nor pixels");
            }
            out_.icons.push_back(std::move(icon_));
            block_ = Block::kNone;
            return;
        }
        if (word == "CELLS") {
            // cells ROW "TEXT" INK PAPER: one row of cells, left to right from column 1.
            if (!Need(t, 5, "cells ROW \"TEXT\" INK PAPER")) {
                return;
            }
            auto row = Number(t[1], 1, icon_.rows, "row");
            auto text = Text(t[2]);
            auto ink = Colour(t[3]);
            auto paper = Colour(t[4]);
            // The four values have been read by now, so each wrong one has its own message.
            if (!row || !text || !ink || !paper) {
                return;
            }
            if (static_cast<int>(text->size()) != icon_.cols) {
                Error("a cell row of " + icon_.name + " has " + std::to_string(icon_.cols) + " characters");
                return;
            }
            // The grid is made at the first "cells" line and filled with default cells, which
            // remain in rows that the source leaves out. An empty grid means that the icon has no
            // cell layer.
            if (icon_.cells.empty()) {
                icon_.cells.assign(static_cast<std::size_t>(icon_.rows * icon_.cols), IconCell{});
            }
            for (int c = 0; c < icon_.cols; ++c) {
                // Cells are stored row after row: in an icon of 10 columns, row 2 and c = 3 give
                // (2 - 1) * 10 + 3 = 13. A second "cells" line for the same row replaces the
                // first.
                icon_.cells[static_cast<std::size_t>((*row - 1) * icon_.cols + c)] =
                    IconCell{static_cast<std::uint8_t>((*text)[static_cast<std::size_t>(c)]), *ink, *paper};
            }
        } else if (word == "PIXELS") {
            // From here on IconStatement reads lines as pixel rows.
            pixelRows_ = 0;
        } else {
            Error("unknown statement \"" + t[0].text + "\" in icon " + icon_.name + " (cells, pixels, end)");
        }
    }

    // Builds a menu from titles and the items below them. An item names no title and goes to the
    // last one read, so the order in the source is the order in the menu.
    void MenuStatement(const std::string& word, const std::vector<Token>& t) {
        if (word == "END") {
            if (menu_.titles.empty()) {
                Error("menu " + menu_.name + " has no titles");
            }
            out_.menus.push_back(std::move(menu_));
            block_ = Block::kNone;
            return;
        }
        if (word == "TITLE") {
            if (!Need(t, 3, "title \"&LABEL\" COL [key KEY] [code CODE]")) {
                return;
            }
            MenuTitle title;
            auto label = Text(t[1]);
            auto col = Number(t[2], 1, 80, "column");
            Options o;
            // Label and column have both been tried before this test, while the options are read
            // only if those two are good.
            if (!label || !col || !ReadOptions(t, 3, {"KEY", "CODE"}, {}, &o)) {
                return;
            }
            title.label = *label;
            title.col = *col;
            if (o.values.count("KEY")) {
                auto key = Key(o.values["KEY"]);
                if (!key) {
                    return;
                }
                title.key = *key;
            }
            if (o.values.count("CODE")) {
                // The code is kept exactly as written, in contrast to member and field names,
                // which are put in capitals.
                title.code = o.values["CODE"].text;
            }
            menu_.titles.push_back(std::move(title));
        } else if (word == "ITEM" || word == "SEPARATOR") {
            if (menu_.titles.empty()) {
                Error("an item belongs under a title");
                return;
            }
            MenuItem item;
            if (word == "SEPARATOR") {
                item.separator = true;
            } else {
                if (!Need(t, 3, "item \"&LABEL\" CODE")) {
                    return;
                }
                auto label = Text(t[1]);
                if (!label) {
                    return;
                }
                item.label = *label;
                item.code = t[2].text;
                // A code can be empty only when it is written as "", since a bare word has at
                // least one character.
                if (item.code.empty() || item.code.size() > 8) {
                    Error("an item code has 1 to 8 characters");
                    return;
                }
            }
            // A title either gives a code itself or opens a list of items. Its code is read on the
            // title line, so it is known before the first item comes. Separators count as items
            // here.
            if (!menu_.titles.back().code.empty()) {
                Error("a title with a code of its own has no items");
                return;
            }
            menu_.titles.back().items.push_back(std::move(item));
        } else {
            Error("unknown statement \"" + t[0].text + "\" in menu " + menu_.name +
                  " (title, item, separator, end)");
        }
    }

    std::string file_;
    std::vector<SourceError>* errors_;
    // Run raises it before a line is read, so the first line is 1.
    int line_ = 0;
    // Once set it stays set, and it decides the result of Run.
    bool failed_ = false;
    Block block_ = Block::kNone;
    int blockLine_ = 0;
    Screen screen_;
    // Records that "size" was given, which the row and column counts can't show because they have
    // values from the start.
    bool haveSize_ = false;
    Icon icon_;
    // -1 while the icon has no pixel layer, otherwise the number of complete rows read so far,
    // beginning at 0.
    int pixelRows_ = -1;
    Menu menu_;
    // Finished members wait here until Run knows that the whole text is free of errors.
    Library out_;
};

}  // namespace

// Compiles one source text. fileName serves only to label the errors. May be called again with the
// same library and error list, since both are added to and not cleared.
bool CompileSource(const std::string& text, const std::string& fileName, Library* library,
                   std::vector<SourceError>* errors) {
    Compiler compiler(fileName, errors);
    return compiler.Run(text, library);
}

// Makes the checks that need the whole library: member names must be unique, and icons shown by
// screens must exist. Goes on after a problem to report the others, and changes nothing in the
// library.
bool CheckLibrary(const Library& library, std::vector<SourceError>* errors) {
    bool ok = true;
    std::set<std::string> names;
    // insert reports whether the name was new, so a name defined three times gives two errors.
    // Icons, menus and screens share one set of names.
    auto add = [&](const std::string& name) {
        if (!names.insert(name).second) {
            errors->push_back(SourceError{"library", 0, "member " + name + " is defined twice"});
            ok = false;
        }
    };
    std::set<std::string> icons;
    // Icons are gathered before the loop over the screens, so it makes no difference in which
    // order the sources were compiled.
    for (const Icon& i : library.icons) {
        add(i.name);
        icons.insert(i.name);
    }
    for (const Menu& m : library.menus) {
        add(m.name);
    }
    for (const Screen& s : library.screens) {
        add(s.name);
        // Made anew for each screen because the message names it. A picture missing in two places
        // of a screen is reported twice.
        auto need = [&](const std::string& picture) {
            if (icons.count(picture) == 0) {
                errors->push_back(
                    SourceError{"library", 0,
                                "screen " + s.name + " shows icon " + picture + ", which no source defines"});
                ok = false;
            }
        };
        // A picture can be named in two places: an element keeps it in text, a field in icon.
        // Other kinds use text for words to show, so the kind must be tested first.
        for (const Element& e : s.elements) {
            if (e.kind == ElementKind::kIcon) {
                need(e.text);
            }
        }
        for (const Field& f : s.fields) {
            if (f.kind == FieldKind::kIcon) {
                need(f.icon);
            }
        }
    }
    return ok;
}

}  // namespace hs
