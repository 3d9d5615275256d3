// Booting the machine: finding its folder, creating a default machine, reading machine.ini, and the
// host <-> DOS name mapping through the drives.
#include "platform/dos/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dos/program.h"
#include "platform/dos/upper.h"

namespace fs = std::filesystem;

namespace dos {
namespace {

// Turns the text of an ini file into a Machine value, puts that value in s_machine as the one
// running machine, and answers questions about drives, names, time and settings from it.
// BootMachine and BootPrivateMachine fill a fresh Machine through ReadSettings, which hands a
// setting to the setter of its section; the setters answer "" or a message. Only when the whole
// text is accepted does StartMachine replace the running machine, so a faulty ini leaves it as it
// was. Later callers reach the state through TheMachine, which boots on first use and ends the
// process when that fails.
Machine s_machine;

std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    // A text of blanks only must leave here: begin would be npos, and substr throws for a start
    // beyond the end.
    if (begin == std::string::npos) {
        return "";
    }
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 are where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The first variable that is set and not empty wins: PAGELOT_MACHINE as it stands, then
// XDG_DATA_HOME, then HOME. With only HOME=/srv/u the result is /srv/u/.local/share/pagelot. The
// path is made absolute and normalised because BootMachine compares it as text with the folder of
// the booted machine.
std::string MachineFolder() {
    std::string folder;
    if (const char* named = std::getenv("PAGELOT_MACHINE"); named != nullptr && *named != '\0') {
        folder = named;
    } else if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
        folder = std::string(data) + "/pagelot";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folder = std::string(home) + "/.local/share/pagelot";
    } else {
        folder = ".pagelot";
    }
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    return (error ? fs::path(folder) : absolute).lexically_normal().string();
}

// Resolves symbolic links in the part of the path that exists and only tidies the rest, so a file
// that is yet to be made can be named too. Trailing slashes go, except for "/" itself, because
// DosNameOf compares these strings as prefixes and expects a drive's folder to end without one.
std::string Canonical(const std::string& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    std::string text = (error ? fs::path(path).lexically_normal() : canonical).string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Splits a command value into its argument vector; double quotes keep blanks inside an argument.
std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            // A quote starts a word even when nothing follows inside it, so "" yields an empty
            // argument. Quotes also join with their neighbours: a "b c"d gives the two arguments a
            // and b cd. A quote that is not closed runs to the end of the text.
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

// Accepts the four spellings of each answer in any case. On false, *out keeps what the caller put
// there.
bool ParseYesNo(const std::string& value, bool* out) {
    const std::string v = Lower(value);
    if (v == "yes" || v == "true" || v == "1" || v == "on") {
        *out = true;
        return true;
    }
    if (v == "no" || v == "false" || v == "0" || v == "off") {
        *out = false;
        return true;
    }
    return false;
}

// Base 0 lets the prefix choose the base: 0x20 is 32, 010 is 8, 10 is ten. errno is cleared first
// because strtoull sets it on overflow but does not reset it. The minus sign is refused by hand,
// since strtoull would take -1 and wrap it to a huge number. *out may be written even when the
// answer is false, so callers look at the result first.
bool ParseNumber(const std::string& value, unsigned long long* out) {
    if (value.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    *out = std::strtoull(value.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value[0] != '-';
}

}  // namespace

// "0x20*3, 0x90": a status byte for each read, a count after "*"; the last value holds.
bool ParsePrinterScript(const std::string& value, PrinterScript* script) {
    // Collected in a local script, so that a fault in a later item leaves the caller's script
    // unchanged. "0x20*3, 0x90" becomes the four values 0x20, 0x20, 0x20, 0x90. The clear makes
    // the listed values the only ones, whatever a new PrinterScript starts with.
    PrinterScript parsed;
    parsed.values.clear();
    std::stringstream items(value);
    std::string item;
    while (std::getline(items, item, ',')) {
        item = Trim(item);
        unsigned long long count = 1;
        if (const auto star = item.find('*'); star != std::string::npos) {
            // The count is multiplied out into stored bytes below, so its upper limit bounds the
            // memory one item can take. A count of 0 is refused, as the item would then say
            // nothing.
            if (!ParseNumber(Trim(item.substr(star + 1)), &count) || count == 0 || count > 100000) {
                return false;
            }
            item = Trim(item.substr(0, star));
        }
        unsigned long long status = 0;
        // An empty item between two commas fails here, because ParseNumber refuses an empty text.
        // A single comma at the end is accepted, since getline then delivers no further item.
        if (!ParseNumber(item, &status) || status > 0xFF) {
            return false;
        }
        parsed.values.insert(parsed.values.end(), count, static_cast<std::uint8_t>(status));
    }
    if (parsed.values.empty()) {
        return false;
    }
    *script = parsed;
    return true;
}

namespace {

std::string DefaultIni(const std::string& folder) {
    std::string text;
    text += "; The stand-in PC that Pagelot's DOS programs run on; see platform/dos/README.md.\n";
    text += "[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 20\n\n";
    text += "[drives]\n";
    text += "C = " + folder + "/C\n";
    // H reaches the whole host, the folder of drive C included. DosNameOf prefers the drive with
    // the longest folder, so a file under C still gets its C: name and H: serves for what lies
    // elsewhere.
    text += "H = /\n\n";
    text += "[memory]\nfar = 409600\nnear = 60000\nenvironment = 1024\n\n";
    text += "[environment]\nPATH = C:\\\nPROMPT = $P$G\nTEMP = C:\\TEMP\n\n";
    text += "[devices]\n";
    for (const char* device : {"LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"}) {
        text += std::string(device) + " = file " + folder + "/" + device + ".OUT\n";
    }
    text += "\n[printer]\nLPT1 = 0x90\nLPT2 = 0x90\nLPT3 = 0x90\n";
    return text;
}

// A missing machine gets a default one. Everything is made in a scratch folder beside it and moved
// into place at the end, so that a failure leaves nothing half-made.
std::string CreateDefaultMachine(const std::string& folder) {
    std::error_code error;
    // Asked before anything is made, because the answer picks one of two ways at the end: a folder
    // that is new is moved into place in one step, one that exists gets only the pieces it lacks.
    const bool folderExisted = fs::exists(folder, error);
    // The scratch folder is a sibling of the final one so that rename stays within one file
    // system, and the process number keeps two programs that start together out of each other's
    // folder.
    const std::string scratch = folder + ".new-" + std::to_string(::getpid());
    // Leftovers of an earlier process with the same number must go first: create_directories
    // answers false when the folder is already there, and the code below takes false for a
    // failure.
    fs::remove_all(scratch, error);
    auto failWith = [&](const std::string& what) {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return folder + "/machine.ini: cannot create the machine: " + what;
    };
    if (!fs::create_directories(fs::path(scratch) / "C" / "TEMP", error)) {
        return failWith(error.message());
    }
    // The machine keeps its programs' scratch files (swap files, screen images of decoded pages):
    // other users of the host have no way in.
    fs::permissions(scratch, fs::perms::owner_all, error);
    {
        std::ofstream ini(scratch + "/machine.ini");
        // The text is given the final folder, not the scratch one, so that the paths written into
        // the ini hold once the scratch folder has been moved.
        ini << DefaultIni(folder);
        // Flushing here brings a full disk to light while the scratch folder can still be thrown
        // away; the stream's destructor would swallow the error. The enclosing block closes the
        // file before it is moved.
        if (!ini.flush()) {
            return failWith("cannot write machine.ini");
        }
    }
    if (!folderExisted) {
        fs::create_directories(fs::path(folder).parent_path(), error);
        // rename does not replace a directory that has entries, so of two programs racing to
        // create the machine one wins and the other gets EEXIST or ENOTEMPTY. The loser drops its
        // scratch copy and reports success, and BootMachine goes on to read the winner's ini.
        if (::rename(scratch.c_str(), folder.c_str()) != 0) {
            if (errno == EEXIST || errno == ENOTEMPTY) {  // another program made it first
                fs::remove_all(scratch, error);
                return "";
            }
            return failWith(std::strerror(errno));
        }
        return "";
    }
    // The folder exists without machine.ini: add the drive folder and the ini file to it.
    if (!fs::exists(folder + "/C", error)) {
        if (::rename((scratch + "/C").c_str(), (folder + "/C").c_str()) != 0) {
            return failWith(std::strerror(errno));
        }
    }
    // link() does not replace: a machine.ini written meanwhile by another program is kept.
    if (::link((scratch + "/machine.ini").c_str(), (folder + "/machine.ini").c_str()) != 0 &&
        errno != EEXIST) {
        return failWith(std::strerror(errno));
    }
    fs::remove_all(scratch, error);
    return "";
}

// A line of 0 means that the fault belongs to no line, such as a file that cannot be opened;
// BootMachine then leaves the number out of its message.
struct ParseError {
    int line = 0;
    std::string message;
};

// A line of machine.ini without its comment: a comment starts with ';' or '#' at the start of a
// line, or after a blank.
std::string WithoutComment(std::string line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A mark inside a word stays, so PROMPT = a;b keeps its value, while "C = /srv/dos ; main"
        // is cut after the folder. Quotes give no shelter: a blank followed by # ends the line
        // even within a quoted argument.
        if ((line[i] == ';' || line[i] == '#') && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            line.resize(i);
            break;
        }
    }
    return Trim(line);
}

// The settings of each section: "" when taken, else what is wrong with them.

std::string SetMachineValue(Machine* machine, const std::string& key, const std::string& value) {
    const std::string lkey = Lower(key);
    unsigned long long n = 0;
    if (lkey == "dos") {
        unsigned major = 0, minor = 0;
        char extra = 0;
        // The trailing %c is there to catch leftovers: "6.22" converts two items and passes,
        // "6.22x" converts three and is refused. The part after the point is read as a whole
        // number, so 6.2 gives minor 2, not 20.
        if (std::sscanf(value.c_str(), "%u.%u%c", &major, &minor, &extra) != 2 || major > 99 || minor > 99) {
            return "dos must be a version such as 6.22";
        }
        machine->dosMajor = static_cast<std::uint8_t>(major);
        machine->dosMinor = static_cast<std::uint8_t>(minor);
    } else if (lkey == "boot") {
        if (value.size() != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) {
            return "boot must be a drive letter";
        }
        // Drives count from A = 0 here, so C is stored as 2 and can index the drives array
        // directly. GetBootDrive adds one for its callers.
        machine->bootDrive = static_cast<std::uint8_t>(std::toupper(value[0]) - 'A');
    } else if (lkey == "video") {
        const std::string v = UpperCase(value);
        if (v != "VGA" && v != "SVGA" && v != "EGA") {
            return "video must be VGA, SVGA or EGA";
        }
        machine->video = v;
    } else if (lkey == "files") {
        if (!ParseNumber(value, &n) || n < 5 || n > 255) {
            return "files must be a number from 5 to 255";
        }
        machine->files = static_cast<int>(n);
    } else if (lkey == "clock") {
        if (!ParseNumber(value, &n) || n < 1 || n > 1000) {
            return "clock must be a number from 1 to 1000";
        }
        machine->clockRate = static_cast<int>(n);
    } else {
        return "unknown setting \"" + key + "\" in [machine]";
    }
    return "";
}

std::string SetDriveFolder(Machine* machine, const std::string& key, const std::string& value) {
    if (key.size() != 1 || !std::isalpha(static_cast<unsigned char>(key[0]))) {
        return "a drive is named by one letter";
    }
    const auto letter = static_cast<std::uint8_t>(std::toupper(key[0]) - 'A');
    if (value.empty() || value[0] != '/') {
        return "drive " + UpperCase(key) + ": needs an absolute host folder";
    }
    std::error_code error;
    // The folder must exist by the time the ini is read. For a default machine this holds because
    // CreateDefaultMachine has put the C folder in place before ReadIni runs.
    if (!fs::is_directory(value, error)) {
        return "drive " + UpperCase(key) + ": folder " + value + " does not exist";
    }
    machine->drives[letter].present = true;
    // Stored in canonical form because DosNameOf compares it with canonical paths; a folder named
    // through a symbolic link would otherwise match nothing. When a letter is given twice, the
    // later folder replaces the earlier.
    machine->drives[letter].host = Canonical(value);
    return "";
}

// A setting of a [drive X] section.
std::string SetDriveOption(Machine* machine, const std::string& section, const std::string& key,
                           const std::string& value) {
    // SetValue comes here only for names that begin with "drive ", so the six characters can be
    // skipped: "drive c" leaves "c". The options may come before the [drives] section, since
    // CheckDrives compares the two only after the last line.
    const std::string letterText = Trim(section.substr(6));
    if (letterText.size() != 1 || !std::isalpha(static_cast<unsigned char>(letterText[0]))) {
        return "a [drive X] section names one drive letter";
    }
    Drive& drive = machine->drives[static_cast<std::uint8_t>(std::toupper(letterText[0]) - 'A')];
    const std::string lkey = Lower(key);
    if (lkey == "free") {
        unsigned long long n = 0;
        if (!ParseNumber(value, &n) || n > 0x7FFFFFFFFFFFull) {
            return "free must be a number of bytes";
        }
        drive.free = static_cast<long long>(n);
        return "";
    }
    if (lkey == "stop after") {
        unsigned long long n = 0;
        if (!ParseNumber(value, &n) || n > 0x7FFFFFFFFFFFull) {
            return "stop after must be a number of accesses";
        }
        drive.stopAfter = static_cast<long long>(n);
        return "";
    }
    bool flag = false;
    // The remaining settings are yes-or-no ones, and the value is checked before the name. An
    // unknown setting with a value such as 5 is therefore reported as needing yes or no, not as
    // unknown.
    if (!ParseYesNo(value, &flag)) {
        return key + " must be yes or no";
    }
    if (lkey == "remote") {
        drive.remote = flag;
    } else if (lkey == "ready") {
        drive.ready = flag;
    } else if (lkey == "ram") {
        drive.ram = flag;
    } else {
        return "unknown drive setting \"" + key + "\"";
    }
    return "";
}

std::string SetDevice(Machine* machine, const std::string& key, const std::string& value) {
    const std::string device = UpperCase(key);
    if (device == "TIMEOUT") {
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        // Written as !(seconds > 0) so that "nan", which strtod accepts, is refused along with
        // zero and negative numbers: comparisons with it are false. An infinite value falls to the
        // upper limit.
        if (value.empty() || *end != '\0' || !(seconds > 0) || seconds > 3600) {
            return "device timeout must be a number of seconds from 0.001 to 3600";
        }
        // The cast cuts off fractions of a millisecond, so 0.0005 seconds would become 0; the
        // lower bound makes it 1.
        machine->commandTimeoutMs = std::max(1, static_cast<int>(seconds * 1000));
        return "";
    }
    if (device != "LPT1" && device != "LPT2" && device != "LPT3" && device != "PRN" && device != "COM1" &&
        device != "COM2" && device != "COM3" && device != "COM4" && device != "AUX") {
        return "unknown device \"" + key + "\" (LPT1-3, PRN, COM1-4, AUX)";
    }
    std::vector<std::string> words = SplitArguments(value);
    DeviceTarget target;
    // The target stays empty, with neither file nor command, but is still entered in the map
    // below. That entry is what keeps CompleteDevices from giving the device its default output
    // file.
    if (words.empty() || Lower(words[0]) == "none") {
        // a device that goes nowhere
    } else if (Lower(words[0]) == "file") {
        if (words.size() != 2 || words[1].empty() || words[1][0] != '/') {
            return "device " + device + ": \"file\" needs one absolute host path";
        }
        target.file = words[1];
    } else if (Lower(words[0]) == "command") {
        words.erase(words.begin());
        if (words.empty()) {
            return "device " + device + ": \"command\" needs a program";
        }
        target.command = words;
    } else if (words.size() == 1 && words[0][0] == '/') {
        target.file = words[0];
    } else {
        return "device " + device + ": expected \"file PATH\", \"command PROGRAM ARGS\" or \"none\"";
    }
    machine->devices[device] = target;
    return "";
}

std::string SetPrinterStatus(Machine* machine, const std::string& key, const std::string& value) {
    const std::string port = UpperCase(key);
    if (port != "LPT1" && port != "LPT2" && port != "LPT3") {
        return "printer status is set for LPT1, LPT2 or LPT3";
    }
    // The digit of the port picks the array entry: LPT2 has '2' at index 3, and '2' - '1' is 1.
    // The check above guarantees an index from 0 to 2.
    if (!ParsePrinterScript(value, &machine->printers[port[3] - '1'])) {
        return "printer status must be status bytes such as \"0x20*3, 0x90\"";
    }
    return "";
}

std::string SetMemorySize(Machine* machine, const std::string& key, const std::string& value) {
    const std::string lkey = Lower(key);
    unsigned long long n = 0;
    if (!ParseNumber(value, &n)) {
        return key + " must be a number of bytes";
    }
    if (lkey == "far") {
        if (n < 4096 || n > 0x7FFFFFFFull) {
            return "far must be from 4096 bytes to 2 GB";
        }
        machine->heaps.farBytes = static_cast<std::uint32_t>(n);
    } else if (lkey == "near") {
        if (n < 1024 || n > 65535) {
            return "near must be from 1024 to 65535 bytes";
        }
        machine->heaps.nearBytes = static_cast<std::uint32_t>(n);
    } else if (lkey == "environment") {
        if (n < 160 || n > 32768) {
            return "environment must be from 160 to 32768 bytes";
        }
        // Rounded up to whole paragraphs of 16 bytes: 1000 becomes 1015 / 16 * 16 = 1008, and 1024
        // stays 1024. The upper limit of 32768 is itself a multiple of 16, so the result fits in
        // 16 bits.
        machine->environmentBytes = static_cast<std::uint16_t>((n + 15) / 16 * 16);
    } else {
        return "unknown setting \"" + key + "\" in [memory]";
    }
    return "";
}

std::string SetEnvironmentString(Machine* machine, const std::string& key, const std::string& value) {
    const std::string name = UpperCase(key);
    if (name == "COMSPEC") {
        return "COMSPEC is set by the machine";
    }
    for (char c : name + value) {
        // The comparison is made unsigned so that characters above 127 are not taken for control
        // characters where char is signed.
        if (static_cast<unsigned char>(c) < 32) {
            return "an environment string cannot hold control characters";
        }
    }
    machine->environment.emplace_back(name, value);
    return "";
}

// A DOS path with its drive, from the root ("C:\DIR\NAME"), in upper case; "" when it is not one.
std::string AbsoluteDosPath(const std::string& text) {
    const std::string path = UpperCase(Trim(text));
    if (path.size() < 4 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
        path[2] != '\\' || path.find_first_of("*?") != std::string::npos) {
        return "";
    }
    return path;
}

// The items of a setting, split at commas, blanks around each removed.
std::vector<std::string> Items(const std::string& value) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string item =
            Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Empty items are dropped and not reported, so "a,,b" gives a and b, and a value of commas
        // only gives an empty list, which ParseFault refuses.
        if (!item.empty()) {
            items.push_back(item);
        }
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

// One setting of [faults]: "read error = C:\DIR\FILE OFFSET, ...", "locked = C:\DIR\FILE, ...",
// "LPT1 = paper out after BYTES [for LOOKS]" or "off line after ...". Returns "" or what is wrong.
std::string ParseFault(const std::string& key, const std::string& value, Faults* faults) {
    const std::vector<std::string> items = Items(value);
    if (items.empty()) {
        return key + " needs a value";
    }
    if (key == "read error") {
        for (const std::string& item : items) {
            // The last blank separates path from offset, so the path may hold blanks itself:
            // "C:\MY DIR\A.TXT 512" splits into C:\MY DIR\A.TXT and 512. Without any blank the
            // path is left empty, and the test below stops there before it looks at the offset.
            const std::size_t blank = item.find_last_of(" \t");
            unsigned long long offset = 0;
            const std::string path = blank == std::string::npos ? "" : AbsoluteDosPath(item.substr(0, blank));
            if (path.empty() || !ParseNumber(Trim(item.substr(blank + 1)), &offset) ||
                offset > 0xFFFFFFFFull) {
                return "read error wants \"C:\\DIR\\FILE OFFSET\" (a DOS path from the root and a byte)";
            }
            faults->readErrors.push_back({path, static_cast<std::uint32_t>(offset)});
        }
        return "";
    }
    if (key == "locked") {
        for (const std::string& item : items) {
            const std::string path = AbsoluteDosPath(item);
            if (path.empty()) {
                return "locked wants DOS paths from the root, such as C:\\PAGELOT\\PAGELOTD.CFG";
            }
            faults->locked.push_back(path);
        }
        return "";
    }
    if (key == "lpt1" || key == "lpt2" || key == "lpt3") {
        const std::string usage =
            UpperCase(key) +
            ": expected \"paper out after BYTES [for LOOKS]\" or \"off line after BYTES [for LOOKS]\"";
        std::istringstream words(Lower(value));
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        PrinterFault fault;
        if (w.size() >= 2 && w[0] == "paper" && w[1] == "out") {
            fault.status = kPrinterPaperOut | kPrinterSelected;
        } else if (w.size() >= 2 && w[0] == "off" && w[1] == "line") {
            fault.status = kPrinterIoError;  // not selected
        } else {
            return usage;
        }
        unsigned long long bytes = 0;
        // Stands when no "for" part is given, and is also the largest count that may be asked for.
        unsigned long long looks = 1000000;
        const bool afterOk =
            w.size() >= 4 && w[2] == "after" && ParseNumber(w[3], &bytes) && bytes <= 0x7FFFFFFFFFFFull;
        // Only four words or exactly six will do. "paper out after 2000 for 3" has six and gives
        // after = 2000 and looks = 3; a lone "for" makes five and is refused. The size tests stand
        // before the index accesses they protect.
        const bool forOk = w.size() == 4 || (w.size() == 6 && w[4] == "for" && ParseNumber(w[5], &looks) &&
                                             looks > 0 && looks <= 1000000);
        if (!afterOk || !forOk) {
            return usage;
        }
        fault.after = static_cast<long long>(bytes);
        fault.looks = static_cast<int>(looks);
        faults->printers[static_cast<std::size_t>(key[3] - '1')] = fault;
        return "";
    }
    return "unknown fault \"" + key + "\" (read error, locked, LPT1 to LPT3)";
}

// One "key = value" line of a section; other sections are kept for the programs and tools that read
// them (MachineSetting).
std::string SetValue(Machine* machine, const std::string& section, const std::string& key,
                     const std::string& value) {
    // The text is kept for every section, known or not, before a setter looks at it. The key is
    // lowered here and the section name in ReadSettings; MachineSetting lowers what it is asked
    // for in the same way, so look-ups ignore case. A key given twice keeps its last text.
    machine->ini[section][Lower(key)] = value;
    if (section == "machine") {
        return SetMachineValue(machine, key, value);
    }
    if (section == "drives") {
        return SetDriveFolder(machine, key, value);
    }
    // This asks whether the name starts with "drive " and a blank, which keeps the section
    // "drives" apart from "drive c".
    if (section.rfind("drive ", 0) == 0) {
        return SetDriveOption(machine, section, key, value);
    }
    if (section == "devices") {
        return SetDevice(machine, key, value);
    }
    if (section == "printer") {
        return SetPrinterStatus(machine, key, value);
    }
    if (section == "memory") {
        return SetMemorySize(machine, key, value);
    }
    if (section == "environment") {
        return SetEnvironmentString(machine, key, value);
    }
    if (section == "faults") {
        return ParseFault(Lower(key), value, &machine->faults);
    }
    return "";
}

// What the settings say together: a drive at all, the boot drive among them, options only for drives
// that exist. "" or what is wrong, with *line the line to name.
std::string CheckDrives(const Machine& machine, int lastLine, int bootLine, int* line) {
    bool anyDrive = false;
    for (const Drive& drive : machine.drives) {
        anyDrive = anyDrive || drive.present;
    }
    *line = lastLine;
    if (!anyDrive) {
        return "no drive in [drives]";
    }
    // bootLine is 0 when the ini has no boot setting and the drive comes from the Machine's own
    // initial value; BootMachine then reports the fault without a line number.
    if (!machine.drives[machine.bootDrive].present) {
        *line = bootLine;
        return std::string("boot drive ") + static_cast<char>('A' + machine.bootDrive) +
               ": is not in [drives]";
    }
    for (int i = 0; i < 26; ++i) {
        const Drive& drive = machine.drives[i];
        if (!drive.present && (drive.remote || !drive.ready)) {
            return std::string("[drive ") + static_cast<char>('A' + i) +
                   "] names a drive that is not in [drives]";
        }
    }
    return "";
}

// Reads the settings of machine.ini's form into `machine`. Returns false with the line and message
// of the first fault.
bool ReadSettings(std::istream& file, Machine* machine, ParseError* fault) {
    std::string section;
    std::string raw;
    int number = 0;
    int bootLine = 0;
    // Takes the counter by reference, so it reports the line being read at the moment of the call,
    // and answers false so that a caller can write return bad(...).
    auto bad = [&](const std::string& message) {
        fault->line = number;
        fault->message = message;
        return false;
    };
    while (std::getline(file, raw)) {
        ++number;
        const std::string line = WithoutComment(raw);
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                return bad("a section name must end with ']'");
            }
            // Drops the two brackets: "[ Drive C ]" becomes "drive c". A line of just "[" does not
            // get this far, as its last character is not the closing bracket, so the length is at
            // least 2.
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            machine->ini[section];
            continue;
        }
        // Only the first equals sign divides the line, so a value may contain more of them: "SET =
        // a=b" has the key SET and the value a=b.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            return bad("expected \"name = value\" or a [section]");
        }
        if (section.empty()) {
            return bad("a setting before the first [section]");
        }
        const std::string key = Trim(line.substr(0, equals));
        if (key.empty()) {
            return bad("a setting without a name");
        }
        if (const std::string problem = SetValue(machine, section, key, Trim(line.substr(equals + 1)));
            !problem.empty()) {
            return bad(problem);
        }
        if (section == "machine" && Lower(key) == "boot") {
            bootLine = number;
        }
    }
    // getline stops in the same way at the end of the file and at a read error. Without this test
    // a file cut short by an error would pass as a complete one.
    if (file.bad()) {
        return bad("cannot be read");
    }
    // This has to wait for the end of the text because sections may come in any order. It sets
    // fault->line on success too, so the message, or the returned value, tells whether there was a
    // fault.
    const std::string problem = CheckDrives(*machine, number, bootLine, &fault->line);
    fault->message = problem;
    return problem.empty();
}

bool ReadIni(const std::string& path, Machine* machine, ParseError* fault) {
    std::ifstream file(path);
    if (!file) {
        fault->line = 0;
        fault->message = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    return ReadSettings(file, machine, fault);
}

// Undefined devices write to a file of the machine (a private machine, which has no folder, throws
// their bytes away); PRN is LPT1 unless it is named itself.
void CompleteDevices(Machine* machine) {
    // Runs after the ini has been read, so only names the ini left out are filled in. The seven
    // ports come before PRN and AUX, which copy LPT1 and COM1 and would otherwise copy an entry
    // still without a target.
    for (const char* device : {"LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"}) {
        if (machine->devices.find(device) == machine->devices.end()) {
            DeviceTarget& target = machine->devices[device];
            if (!machine->privateMachine) {
                target.file = machine->folder + "/" + device + ".OUT";
            }
        }
    }
    if (machine->devices.find("PRN") == machine->devices.end()) {
        // This is a copy of the target, not a link to it: a later MapDeviceToCommand for LPT1 does
        // not change where PRN goes.
        machine->devices["PRN"] = machine->devices["LPT1"];
    }
    if (machine->devices.find("AUX") == machine->devices.end()) {
        machine->devices["AUX"] = machine->devices["COM1"];
    }
}

// A program started by the command interpreter of another program inherits its current drive and
// directories through PAGELOT_DOS_DRIVE ("C") and PAGELOT_DOS_DIRS ("C:\DOCS;D:\WORK").
void InheritCurrentDirectories(Machine* machine) {
    if (const char* dirs = std::getenv("PAGELOT_DOS_DIRS"); dirs != nullptr) {
        std::stringstream list(dirs);
        std::string item;
        while (std::getline(list, item, ';')) {
            if (item.size() >= 3 && item[1] == ':' && item[2] == '\\' &&
                std::isalpha(static_cast<unsigned char>(item[0]))) {
                Drive& drive = machine->drives[std::toupper(static_cast<unsigned char>(item[0])) - 'A'];
                if (drive.present) {
                    drive.current = UpperCase(item.substr(3));
                }
            }
        }
    }
    if (const char* letter = std::getenv("PAGELOT_DOS_DRIVE");
        letter != nullptr && std::isalpha(static_cast<unsigned char>(letter[0])) && letter[1] == '\0') {
        const int drive = std::toupper(static_cast<unsigned char>(letter[0])) - 'A';
        if (machine->drives[drive].present) {
            machine->currentDrive = static_cast<std::uint8_t>(drive);
        }
    }
}

// A DOS program starts with a copy of the command interpreter's environment. Here it starts with the
// host's: a host path in TEMP or TMP is given its DOS name, and the master environment's variables
// that the host does not set are added (among them what an earlier program appended, such as PLT).
void ExportEnvironment(const Machine& machine) {
    for (const char* name : {"TEMP", "TMP"}) {
        // Only values that start with a slash are host paths. Once replaced, the value starts with
        // a drive letter, so another boot in the same process leaves it alone.
        if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') {
            const std::string dosName = DosNameOf(value);
            if (!dosName.empty()) {
                ::setenv(name, dosName.c_str(), 1);
            }
        }
    }
    // The last argument of setenv is 0 here, so a variable that the host already has keeps its
    // value; the loop above passes 1 because it is there to replace one.
    for (const auto& [name, value] : MasterEnvironmentStrings(machine)) {
        ::setenv(name.c_str(), value.c_str(), 0);
    }
}

std::string StartMachine(Machine fresh);

}  // namespace

// Returns s_machine itself, not a copy, so the reference outlives a reboot but then shows the new
// machine's contents. Code that must not cause a boot asks MachineBooted first.
Machine& TheMachine() {
    if (!s_machine.booted) {
        const std::string failure = BootMachine("");
        if (!failure.empty()) {
            std::fprintf(stderr, "%s\n", failure.c_str());
            std::exit(1);
        }
    }
    return s_machine;
}

bool MachineBooted() {
    return s_machine.booted;
}

// Records the code and hands it back, so that a caller can set the last error and return it in one
// statement. It touches s_machine directly and so does not boot a machine.
std::uint16_t Fail(std::uint16_t code) {
    s_machine.lastError = code;
    return code;
}

// Deliberately does not go through TheMachine: the heaps may be needed before any boot, and
// EnsureHeaps then gets the sizes of a plain HeapSizes. StartMachine later calls
// ConfigureHeapsFromMachine, which gives a heap the ini's size only if no block of it is in use.
HeapSizes MachineHeapSizes() {
    return s_machine.booted ? s_machine.heaps : HeapSizes{};
}

std::string BootMachine(const std::string& hostExecutable) {
    const std::string folder = MachineFolder();
    // A second boot of the same folder does nothing but take over a non-empty executable name;
    // changes made to the ini meanwhile are not read until ShutdownMachine has run. A private
    // machine has an empty folder and so never matches, which means that this call replaces it.
    if (s_machine.booted && s_machine.folder == folder) {
        if (!hostExecutable.empty()) {
            s_machine.executable = hostExecutable;
        }
        return "";
    }
    const std::string iniPath = folder + "/machine.ini";
    std::error_code error;
    if (!fs::exists(iniPath, error)) {
        const std::string failure = CreateDefaultMachine(folder);
        if (!failure.empty()) {
            return failure;
        }
    }
    Machine fresh;
    fresh.folder = folder;
    fresh.iniPath = iniPath;
    fresh.executable = hostExecutable;
    ParseError fault;
    if (!ReadIni(iniPath, &fresh, &fault)) {
        return fault.line > 0 ? iniPath + ":" + std::to_string(fault.line) + ": " + fault.message
                              : iniPath + ": " + fault.message;
    }
    return StartMachine(std::move(fresh));
}

// Boots from a text in memory, without a folder or an ini file, and replaces the running machine
// even when that was a private one too. The text goes through the same checks as a file, so it
// needs at least one drive, and its boot drive must be among them.
std::string BootPrivateMachine(const std::string& settings, const std::string& hostExecutable) {
    Machine fresh;
    fresh.executable = hostExecutable;
    fresh.privateMachine = true;
    std::istringstream text(settings);
    ParseError fault;
    if (!ReadSettings(text, &fresh, &fault)) {
        return "the private machine's settings, line " + std::to_string(fault.line) + ": " + fault.message;
    }
    return StartMachine(std::move(fresh));
}

namespace {

// Puts a machine whose settings have been read in the place of the booted one.
std::string StartMachine(Machine fresh) {
    CompleteDevices(&fresh);
    fresh.currentDrive = fresh.bootDrive;

    if (s_machine.booted) {
        // Both calls must come before s_machine is overwritten below, since the open handles and
        // the mapped memory belong to the old machine.
        CloseAllHandles();
        UnmapConventionalMemory(s_machine);
    }
    // The handler does not come from the settings, so the fresh machine lacks it; it is carried
    // over so that it survives the change of machine.
    const CriticalErrorHandler handler = s_machine.criticalHandler;
    s_machine = std::move(fresh);
    s_machine.criticalHandler = handler;
    // Comes after the current drive was set to the boot drive, so that a drive inherited from a
    // parent program wins over it.
    InheritCurrentDirectories(&s_machine);
    const std::string memoryFailure = MapConventionalMemory(s_machine);
    if (!memoryFailure.empty()) {
        // The old machine has been given up by now and cannot be brought back, so a failure leaves
        // none booted, and the next call of TheMachine tries again.
        s_machine = Machine{};
        return memoryFailure;
    }
    // Must be set before the steps below. ExportEnvironment calls DosNameOf, which goes through
    // TheMachine and would start a second boot from within this one, and MachineHeapSizes gives
    // the ini's sizes only for a booted machine.
    s_machine.booted = true;
    ClearStaleShareFiles();
    ClaimMemoryAtBoot();
    // Taken together with the wall time on the next line: GetTime adds the scaled steady time to
    // that start, so a change of the host's clock while the machine runs does not make its time
    // jump.
    s_machine.bootedAt = std::chrono::steady_clock::now();
    s_machine.bootedWall = std::time(nullptr);
    ConfigureHeapsFromMachine();
    ExportEnvironment(s_machine);
    return "";
}

}  // namespace

// The answer is "" for a missing section, a missing key and an empty value alike; a caller cannot
// tell them apart.
std::string MachineSetting(const std::string& section, const std::string& key) {
    const Machine& machine = TheMachine();
    const auto found = machine.ini.find(Lower(section));
    if (found == machine.ini.end()) {
        return "";
    }
    const auto value = found->second.find(Lower(key));
    return value == found->second.end() ? "" : value->second;
}

std::string MachineFolderPath() {
    return TheMachine().folder;
}

std::string DosNameOf(const std::string& hostPath) {
    const Machine& machine = TheMachine();
    if (hostPath.empty()) {
        return "";
    }
    std::error_code error;
    // Symbolic links are resolved first, so a link inside a drive's folder that points out of it
    // gets the name of the place it leads to, perhaps on another drive.
    const std::string path = Canonical(fs::absolute(hostPath, error).string());
    int best = -1;
    std::size_t bestLength = 0;
    for (int i = 0; i < 26; ++i) {
        const Drive& drive = machine.drives[i];
        if (!drive.present) {
            continue;
        }
        const std::string& root = drive.host;
        // The slash after the prefix matters: with a drive on /srv/dos, the path /srv/dosbox/a
        // must not count as lying in it. The root needs its own case because it already ends in a
        // slash.
        const bool reaches = root == "/" ? true
                                         : path == root || (path.size() > root.size() &&
                                                            path.compare(0, root.size(), root) == 0 &&
                                                            path[root.size()] == '/');
        // The longest folder wins, and between equal ones the lower letter. With C on /srv/dos and
        // H on /, /srv/dos/a/b.txt becomes C:\A\B.TXT and /etc/hosts becomes H:\ETC\HOSTS.
        if (reaches && (best < 0 || root.size() > bestLength)) {
            best = i;
            bestLength = root.size();
        }
    }
    if (best < 0) {
        return "";
    }
    // For the root one character is cut and the rest is already relative; for other folders a
    // leading slash remains and is removed below. A path equal to the drive's folder leaves
    // nothing and gives the bare root, such as C:\.
    std::string rest = path.substr(machine.drives[best].host == "/" ? 1 : bestLength);
    if (!rest.empty() && rest[0] == '/') {
        rest.erase(0, 1);
    }
    std::replace(rest.begin(), rest.end(), '/', '\\');
    return std::string(1, static_cast<char>('A' + best)) + ":\\" + UpperCase(rest);
}

std::string DosAliasPathOf(const std::string& hostPath) {
    const std::string dosName = DosNameOf(hostPath);
    if (dosName.size() < 3) {
        return "";
    }
    const Drive& drive = TheMachine().drives[dosName[0] - 'A'];
    std::error_code error;
    const std::string path = Canonical(fs::absolute(hostPath, error).string());
    std::string rest = path.substr(drive.host == "/" ? 1 : drive.host.size());
    std::string folder = drive.host;
    std::string result = dosName.substr(0, 3);
    std::stringstream parts(rest);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part.empty()) {
            continue;
        }
        std::string found;
        // Looks up the host name among the DOS names of its folder, one level at a time from the
        // drive's root, because the DOS name of an entry is known only within its folder. folder
        // then follows the host name and result the DOS name.
        for (const auto& [dos, host] : FolderDosNames(folder)) {
            if (host == part) {
                found = dos;
            }
        }
        if (found.empty()) {
            return "";  // a hidden host name: DOS does not see it
        }
        // The result starts as "C:\", three characters that already end in a backslash, so one is
        // added only from the second part on.
        result += (result.size() > 3 ? "\\" : "") + found;
        folder = (folder == "/" ? "/" : folder + "/") + part;
    }
    return result;
}

// The upper-cased path is the short way and does for most names; it leads elsewhere for a name that
// DOS would read as a device or a pattern or cannot parse, or that a look-up by case finds another
// entry for.
std::string DosPathReaching(const std::string& hostPath) {
    TheMachine();
    // Tests a candidate by going back: the DOS name is parsed and turned into a host path, which
    // must lead to the same entry. Device names and wildcards are refused before that, as they
    // would not be opened as this file.
    const auto reaches = [&](const std::string& dosName) {
        DosPath parsed;
        if (dosName.empty() || ParseDosPath(dosName.c_str(), &parsed) != kOk ||
            !DeviceNameOf(parsed).empty() ||
            std::any_of(parsed.parts.begin(), parsed.parts.end(), HasWildcard)) {
            return false;
        }
        const std::string found = HostPathFor(parsed);
        struct stat want;
        struct stat got;
        // When both paths exist, device and inode numbers decide, so two spellings or links of one
        // file count as equal. If either is missing, as for a file still to be created, the
        // canonical names are compared instead.
        if (::stat(hostPath.c_str(), &want) == 0 && ::stat(found.c_str(), &got) == 0) {
            return want.st_dev == got.st_dev && want.st_ino == got.st_ino;
        }
        std::error_code error;
        return found == Canonical(fs::absolute(hostPath, error).string());
    };
    if (std::string dosName = DosNameOf(hostPath); reaches(dosName)) {
        return dosName;
    }
    if (std::string dosName = DosAliasPathOf(hostPath); reaches(dosName)) {
        return dosName;
    }
    return "";
}

std::string HostPathOf(const std::string& dosPath) {
    TheMachine();
    DosPath parsed;
    if (ParseDosPath(dosPath.c_str(), &parsed) != kOk) {
        return "";
    }
    return HostPathFor(parsed);
}

// ---- Version and drives -----------------------------------------------------------------------

void GetVersion(std::uint8_t* major, std::uint8_t* minor) {
    const Machine& machine = TheMachine();
    *major = machine.dosMajor;
    *minor = machine.dosMinor;
}

// Function 2Ch: the time of day of the machine's clock. It starts at the host's time of day when the
// machine boots and runs `clock` times as fast as the host's, so that waits pass quickly in tests.
void GetTime(std::uint8_t* hour, std::uint8_t* minute, std::uint8_t* second, std::uint8_t* hundredths) {
    const Machine& machine = TheMachine();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - machine.bootedAt);
    // With clock = 60, 1.5 seconds of host time give 90000 ms, which is 90 seconds on the machine.
    // The hundredths come from this number alone: 1234 ms gives 234 / 10 = 23. They count from the
    // boot and not from the host's fraction of a second.
    const long long ms = elapsed.count() * machine.clockRate;
    std::tm local{};
    const std::time_t wall = machine.bootedWall + static_cast<std::time_t>(ms / 1000);
    localtime_r(&wall, &local);
    *hour = static_cast<std::uint8_t>(local.tm_hour);
    *minute = static_cast<std::uint8_t>(local.tm_min);
    *second = static_cast<std::uint8_t>(local.tm_sec);
    *hundredths = static_cast<std::uint8_t>(ms % 1000 / 10);
}

std::uint8_t GetBootDrive() {
    // Counts from A = 1, so C is 3, while SelectDrive and GetCurrentDrive count from A = 0.
    return static_cast<std::uint8_t>(TheMachine().bootDrive + 1);
}

// Function 0Eh selects a drive only when it exists, and always answers with the number of drive
// letters (LASTDRIVE, here Z).
std::uint8_t SelectDrive(std::uint8_t drive) {
    Machine& machine = TheMachine();
    // A drive that does not exist leaves the current one in place, and the returned number is the
    // same either way; a caller that wants to know reads GetCurrentDrive afterwards.
    if (drive < 26 && machine.drives[drive].present) {
        machine.currentDrive = drive;
    }
    return 26;
}

std::uint8_t GetCurrentDrive() {
    return TheMachine().currentDrive;
}

}  // namespace dos

namespace dos {

void ShutdownMachine() {
    // Without a booted machine this does nothing, so it may be called twice. Handles and memory
    // are released while s_machine still describes them, and only the critical error handler
    // outlives the reset. The next call of TheMachine boots anew.
    if (s_machine.booted) {
        CloseAllHandles();
        UnmapConventionalMemory(s_machine);
        const CriticalErrorHandler handler = s_machine.criticalHandler;
        s_machine = Machine{};
        s_machine.criticalHandler = handler;
    }
}

bool ScriptPrinterStatus(int port, const std::string& script) {
    if (port < 0 || port > 2) {
        return false;
    }
    // Ports count from 0 for LPT1. A script with a fault gives false, and the port keeps the one
    // it had.
    return ParsePrinterScript(script, &TheMachine().printers[port]);
}

char AddRunDrive(const std::string& hostFolder, bool ram) {
    Machine& machine = TheMachine();
    std::error_code error;
    if (hostFolder.empty() || hostFolder[0] != '/' || !fs::is_directory(hostFolder, error)) {
        return 0;
    }
    const std::string host = Canonical(hostFolder);
    int letter = -1;
    // Runs from Z down to C, leaving A and B alone. The first free letter is remembered, but the
    // search goes on, because a lower letter may already hold this folder.
    for (int i = 25; i >= 2; --i) {
        const Drive& drive = machine.drives[i];
        // Only drives added here are reused; one from the ini for the same folder is not. The ram
        // flag must agree as well, so one folder asked for with both values gets two letters.
        const bool ours = (machine.runDrives >> i & 1u) != 0;
        if (ours && drive.host == host && drive.ram == ram) {
            return static_cast<char>('A' + i);  // the folder has its drive already
        }
        if (!drive.present && letter < 0) {
            letter = i;
        }
    }
    if (letter < 0) {
        return 0;
    }
    // The whole entry is replaced by a new one, so that options the ini may have set for an unused
    // letter do not carry over to this drive.
    Drive drive;
    drive.present = true;
    drive.host = host;
    drive.ram = ram;
    machine.drives[letter] = drive;
    machine.runDrives |= 1u << letter;
    return static_cast<char>('A' + letter);
}

void RemoveRunDrive(char letter) {
    // The booted test stands before TheMachine so that removing a drive, for example after
    // ShutdownMachine, does not boot a machine just for that.
    if (!MachineBooted() || !std::isalpha(static_cast<unsigned char>(letter))) {
        return;
    }
    Machine& machine = TheMachine();
    const int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    // The bit is set only by AddRunDrive, so drives from the ini cannot be removed here, and a
    // second call for the same letter ends here.
    if ((machine.runDrives >> i & 1u) == 0) {
        return;
    }
    machine.runDrives &= ~(1u << i);
    machine.drives[i] = Drive{};
    // The current drive must exist, so it falls back to the boot drive. That one was present at
    // boot, so AddRunDrive has never handed out its letter and it cannot be the drive being
    // removed.
    if (machine.currentDrive == i) {
        machine.currentDrive = machine.bootDrive;
    }
}

bool MapDeviceToCommand(const std::string& device, const std::string& commandLine) {
    std::vector<std::string> words = SplitArguments(commandLine);
    if (words.empty()) {
        return false;
    }
    DeviceTarget target;
    target.command = std::move(words);
    // The name is used as the key just as it comes, while the ini's devices are stored in upper
    // case; callers must pass LPT1, not lpt1, to replace the entry. The new target has no file, so
    // an earlier file setting is gone.
    TheMachine().devices[device] = target;
    ForgetCommandStatus(device);
    return true;
}

}  // namespace dos
