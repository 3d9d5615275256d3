// DOS names over the host's file system: drive letters, backslashes, "." and "..", upper case, and
// a case-insensitive look-up on the case-sensitive host.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "platform/dos/machine.h"
#include "platform/dos/upper.h"

namespace dos {
namespace {

// Characters DOS refuses in a file name (wildcards are allowed; the services that cannot take them
// check for them).
bool BadNameCharacter(unsigned char c) {
    // The control-character test comes first and also takes in zero, which strchr would find as
    // the string's own terminator.
    return c < 32 || std::strchr("\"+,;=<>[]|:", c) != nullptr;
}

// A dangling link is no entry for DOS.
bool Exists(const std::string& path, bool* isDirectory) {
    struct stat info;
    // stat follows links, so a link to a folder counts as a folder. On failure *isDirectory is
    // left alone; the callers start it at false.
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

std::string Join(const std::string& folder, const std::string& name) {
    // The root already ends in a slash; adding another would give "//NAME".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// One character of an alias: upper case; what DOS refuses in a name becomes '_'.
char AliasCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Only 33 to 126 can pass, so each byte of a multi-byte character becomes its own '_'.
    if (u <= 32 || u >= 127 || BadNameCharacter(u) || c == '*' || c == '?' || c == '/' || c == '\\') {
        return '_';
    }
    return static_cast<char>(std::toupper(u));
}

// The host entry of `folder` whose DOS name is `part`; "" when there is none. The name written in
// upper case (as DOS creates it) is tried first, then every entry of the folder, then the aliases
// of its long names.
std::string FindEntry(const std::string& folder, const std::string& part, bool* isDirectory) {
    // `part` is already in upper case, so a hit here saves reading the folder, and "README" wins
    // over "readme" when both exist.
    if (Exists(Join(folder, part), isDirectory)) {
        return part;
    }
    // Every alias holds a tilde, so only such parts pay for working out the folder's aliases. A
    // pair with two equal names was already tried above.
    if (part.find('~') != std::string::npos) {
        for (const auto& [dosName, hostName] : FolderDosNames(folder)) {
            if (dosName == part && hostName != dosName) {
                return Exists(Join(folder, hostName), isDirectory) ? hostName : "";
            }
        }
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return "";
    }
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The smallest name in byte order wins, so the answer does not hang on the order readdir
        // gives: "Readme" is taken before "readme". A dangling link never displaces a name already
        // found.
        if (name != "." && name != ".." && UpperCase(name) == part && (found.empty() || name < found)) {
            bool directory = false;
            if (Exists(Join(folder, name), &directory)) {
                found = name;
                *isDirectory = directory;
            }
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::string DosPath::Text() const {
    std::string text(1, static_cast<char>('A' + drive));
    text += ":\\";
    // The separator goes between parts only, since the root brings its own: drive 2 with SCANS and
    // A.PGL gives "C:\SCANS\A.PGL", and with no parts "C:\".
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i > 0 ? "\\" : "") + parts[i];
    }
    return text;
}

// Works on the text and the machine's current directories, without asking the host whether
// anything exists. *out is written only on success. With SCANS\OLD current, "..\a.txt" becomes the
// parts SCANS and A.TXT.
std::uint16_t ParseDosPath(const char* path, DosPath* out) {
    Machine& machine = TheMachine();
    if (path == nullptr || *path == '\0') {
        return Fail(kPathNotFound);
    }
    DosPath result;
    result.drive = machine.currentDrive;
    const char* rest = path;
    // path[1] is read only after a letter was found, so at worst it is the terminator. "c:" gives
    // drive 2.
    if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        result.drive = static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(path[0])) - 'A');
        rest = path + 2;
    }
    if (!machine.drives[result.drive].present) {
        return Fail(kPathNotFound);
    }
    // "PRN:" and "LPT1:" name devices, as they do on the DOS command line.
    std::string trimmed;
    // The colon has to go before the parts are split, because the loop below refuses one anywhere
    // in a name. For "\DEV\LPT1:" the name tested is LPT1.
    if (const std::size_t length = std::strlen(rest); length > 1 && rest[length - 1] == ':') {
        const char* base = rest;
        for (const char* p = rest; *p != '\0'; ++p) {
            if (*p == '\\' || *p == '/') {
                base = p + 1;
            }
        }
        const std::string name = UpperCase(std::string(base, rest + length - 1 - base));
        if (IsDeviceName(name.substr(0, name.find('.')))) {
            // `rest` points into `trimmed` from here on, which is why that string is declared
            // outside this block.
            trimmed.assign(rest, length - 1);
            rest = trimmed.c_str();
        }
    }
    std::vector<std::string> parts;
    // Without a leading separator the path starts from the current directory of its own drive, so
    // "D:X" uses that of D. An empty current directory adds no parts and means the root.
    if (*rest != '\\' && *rest != '/') {
        const std::string& current = machine.drives[result.drive].current;
        std::size_t start = 0;
        while (start < current.size()) {
            const auto end = current.find('\\', start);
            parts.push_back(
                current.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end == std::string::npos ? current.size() : end + 1;
        }
    }
    std::string part;
    // Ends one component and applies it to `parts`; false means that the whole path is refused.
    auto take = [&]() -> bool {
        if (part.empty()) {
            return true;  // doubled or trailing backslash
        }
        if (part == ".") {
        } else if (part == "..") {
            // Going above the root is an error, not a stay at the root.
            if (parts.empty()) {
                return false;
            }
            parts.pop_back();
        } else {
            while (!part.empty() && part.back() == '.') {
                part.pop_back();  // "NAME." is NAME without an extension
            }
            while (!part.empty() && part.back() == ' ') {
                part.pop_back();
            }
            // A component of three or more dots is empty by now, and one such as ".profile" names
            // what DOS does not see.
            if (part.empty() || part[0] == '.') {
                return false;
            }
            // FindEntry and IsDeviceName compare exactly and depend on this upper case.
            parts.push_back(UpperCase(part));
        }
        // "." and ".." come through here too; otherwise the next component would be appended to
        // them.
        part.clear();
        return true;
    };
    for (const char* p = rest; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') {
            if (!take()) {
                return Fail(kPathNotFound);
            }
        } else if (BadNameCharacter(static_cast<unsigned char>(*p))) {
            return Fail(kPathNotFound);
        } else {
            part += *p;
        }
    }
    // The last component has no separator behind it to end it.
    if (!take()) {
        return Fail(kPathNotFound);
    }
    result.parts = std::move(parts);
    *out = std::move(result);
    return kOk;
}

// Always gives a path, even for what does not exist: from the first missing part on, the DOS
// spelling is appended, ready for creating. With only "scans" under /h, SCANS\NEW.TXT gives
// "/h/scans/NEW.TXT" and a true *existingParent; NO\NEW.TXT gives "/h/NO/NEW.TXT" and false.
std::string HostPathFor(const DosPath& path, bool* existingParent) {
    const Machine& machine = TheMachine();
    std::string host = machine.drives[path.drive].host;
    bool existing = true;
    bool parentExists = true;
    for (std::size_t i = 0; i < path.parts.size(); ++i) {
        const std::string& part = path.parts[i];
        // Taken before the last part is looked up, so it tells of the folder and not of the entry.
        // The root, having no parts, keeps true.
        if (i + 1 == path.parts.size()) {
            parentExists = existing;
        }
        bool isDirectory = false;
        const std::string name = existing ? FindEntry(host, part, &isDirectory) : "";
        if (name.empty()) {
            existing = false;
            host = Join(host, part);
        } else {
            host = Join(host, name);
            // A plain file in the middle ends the search, as nothing can lie below it; the last
            // part may be either kind.
            existing = existing && (isDirectory || i + 1 == path.parts.size());
        }
    }
    if (existingParent != nullptr) {
        *existingParent = parentExists;
    }
    return host;
}

// The comparison is exact: callers pass the name in upper case and without its extension.
bool IsDeviceName(const std::string& base) {
    static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "LPT1", "LPT2",
                                           "LPT3", "COM1", "COM2", "COM3", "COM4", "CLOCK$"};
    for (const char* device : kDevices) {
        if (base == device) {
            return true;
        }
    }
    return false;
}

// Neither folder nor extension matters: C:\SCANS\LPT1.TXT gives "LPT1".
std::string DeviceNameOf(const DosPath& path) {
    if (path.parts.empty()) {
        return "";
    }
    const std::string& last = path.parts.back();
    const std::string base = last.substr(0, last.find('.'));
    return IsDeviceName(base) ? base : "";
}

std::vector<std::pair<std::string, std::string>> FolderDosNames(const std::string& folder) {
    std::vector<std::string> hostNames;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                hostNames.push_back(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(hostNames.begin(), hostNames.end());
    std::vector<std::pair<std::string, std::string>> names;
    std::set<std::string> taken;
    std::vector<std::string> longNames;
    std::vector<std::string> hiddenNames;
    // A valid 8.3 name stands for itself, once: of host names that differ only in case the first in
    // byte order keeps it (the one written in upper case, when there is one, as a look-up finds it
    // first), and the others get aliases as long names do. A name that DOS reads as a device ("con",
    // "PRN.old") gets an alias too, as it could never be reached by its own.
    for (const std::string& host : hostNames) {
        if (IsHiddenHostName(host)) {
            hiddenNames.push_back(host);
            continue;
        }
        const std::string dosName = DosEntryName(host);
        if (dosName.empty() || IsDeviceName(dosName.substr(0, dosName.find('.'))) ||
            !taken.insert(dosName).second) {
            longNames.push_back(host);
        } else {
            names.emplace_back(dosName, host);
        }
    }
    // Names hidden on the host come last, so that they never move the alias of a name DOS lists.
    longNames.insert(longNames.end(), hiddenNames.begin(), hiddenNames.end());
    for (const std::string& host : longNames) {
        // Windows' short-name form: up to six characters of the name without blanks and dots, a tilde
        // and a number, and the first three characters of the last extension.
        const auto dot = host.rfind('.');
        const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < host.size();
        std::string base;
        for (char c : host.substr(0, hasExtension ? dot : std::string::npos)) {
            if (c != ' ' && c != '.') {
                base += AliasCharacter(c);
            }
        }
        std::string extension;
        if (hasExtension) {
            for (char c : host.substr(dot + 1)) {
                if (c != ' ' && c != '.' && extension.size() < 3) {
                    extension += AliasCharacter(c);
                }
            }
        }
        if (base.empty()) {
            base = "_";
        }
        for (int n = 1; n < 1000000; ++n) {
            const std::string tail = "~" + std::to_string(n);
            std::string alias = base.substr(0, 8 - tail.size() > 6 ? 6 : 8 - tail.size()) + tail;
            if (!extension.empty()) {
                alias += "." + extension;
            }
            if (taken.insert(alias).second) {
                names.emplace_back(alias, host);
                break;
            }
        }
    }
    return names;
}

// Gives the upper-case name when the host name fits 8.3 as it stands, and "" when it needs an
// alias.
std::string DosEntryName(const std::string& hostName) {
    if (hostName == "." || hostName == "..") {
        return hostName;
    }
    const std::string name = UpperCase(hostName);
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    // The split is at the first dot, so "a.b.c" has the extension "B.C", short enough but refused
    // for its dot.
    if (base.empty() || base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string::npos ||
        (dot != std::string::npos && extension.empty())) {
        return "";
    }
    for (char c : base + extension) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || BadNameCharacter(u) || c == '*' || c == '?' || c == '/' || c == '\\') {
            return "";
        }
    }
    return name;
}

}  // namespace dos
