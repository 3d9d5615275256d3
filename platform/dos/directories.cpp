// Directories: current directory, change, make, remove, full-path expansion, and find first / find
// next.
//
// A DOS search compares names in their directory-entry form, eight characters and three, blank
// padded: '?' matches any character (a blank too), '*' turns the rest of its field into '?'. A
// search with attributes 0 finds ordinary files (read-only and archive ones too); naming the
// hidden, system or directory bit also finds entries that carry it. Every directory but the root
// holds "." and "..".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>

#include "platform/dos/machine.h"

namespace dos {
namespace {

// Runs the DOS directory calls against host folders: a call's path is parsed into drive and parts,
// mapped to a host path where the disk is needed, and the outcome returned as a DOS error code. A
// search is a snapshot. FindFirst lists the folder once, keeps the matching entries in s_searches
// and writes the search's id and next position into the caller's FindData. FindNext works from
// those bytes and the kept list without reading the folder again, so the caller must hand back the
// same reserved bytes.
struct Entry {
    std::string name;
    std::uint8_t attribute = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t size = 0;
};

struct Search {
    std::uint32_t id = 0;
    std::vector<Entry> entries;
};

std::deque<Search> s_searches;  // the most recent searches; older ones end with "no more files"
// Starts at 1, so the id 0 of a zeroed FindData finds no search until the counter wraps.
std::uint32_t s_nextSearch = 1;
// Finished searches are not taken out, so they count too: the 33rd stored search pushes out the
// first.
constexpr std::size_t kKeptSearches = 32;

// Gives "A\B" for the parts A and B, and an empty string for the root. ChangeDirectory stores this
// form and RemoveDirectory compares against it, so both must keep using it.
std::string JoinCurrent(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i > 0 ? "\\" : "") + parts[i];
    }
    return text;
}

// stat follows symbolic links, so a link to a folder counts as one; any failure of stat reads as
// "no folder".
bool IsFolder(const std::string& host) {
    struct stat info;
    return ::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "NAME.EXT" in the 11-character form of a directory entry; '*' fills its field with '?'.
std::string EntryForm(const std::string& name) {
    // Handled first because the split at the last dot below would turn both names into something
    // else: "." would become eleven blanks.
    if (name == "." || name == "..") {
        std::string form = name;
        form.resize(11, ' ');
        return form;
    }
    const auto dot = name.rfind('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto field = [](const std::string& text, std::size_t width) {
        std::string out;
        for (char c : text) {
            if (out.size() == width) {
                break;
            }
            if (c == '*') {
                out.resize(width, '?');
                break;
            }
            out += c;
        }
        out.resize(width, ' ');
        return out;
    };
    return field(base, 8) + field(extension, 3);
}

bool Matches(const std::string& patternForm, const std::string& nameForm) {
    for (std::size_t i = 0; i < 11; ++i) {
        if (patternForm[i] != '?' && patternForm[i] != nameForm[i]) {
            return false;
        }
    }
    return true;
}

// Packs the host's local time into the two DOS words. 15 March 1994, 13:45:30 gives the date 14<<9
// | 3<<5 | 15 = 0x1C6F and the time 13<<11 | 45<<5 | 15 = 0x6DAF.
void Stamp(const struct stat& info, Entry* entry) {
    std::tm local{};
    localtime_r(&info.st_mtime, &local);
    // Seven bits hold the year, so it is held to 1980 through 2107; month and day stay as they
    // are.
    const int year = local.tm_year + 1900 < 1980 ? 0 : local.tm_year + 1900 - 1980;
    entry->date =
        static_cast<std::uint16_t>((year > 127 ? 127 : year) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    entry->time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
}

// Layout of the reserved bytes: 0 drive plus one, 1-11 pattern, 12 attributes, 13-16 search id,
// 17-18 index of the next entry. FindNext reads the same offsets, so change both together.
void Fill(const Search& search, std::size_t index, std::uint8_t drive, std::uint8_t attributes,
          const std::string& patternForm, FindData* found) {
    const Entry& entry = search.entries[index];
    // This also wipes the old search state, so patternForm must not point into found.
    std::memset(found, 0, sizeof *found);
    found->reserved[0] = static_cast<std::uint8_t>(drive + 1);
    std::memcpy(found->reserved + 1, patternForm.data(), 11);
    found->reserved[12] = attributes;
    std::memcpy(found->reserved + 13, &search.id, sizeof search.id);
    const auto next = static_cast<std::uint16_t>(index + 1);
    std::memcpy(found->reserved + 17, &next, sizeof next);
    found->attribute = entry.attribute;
    found->time = entry.time;
    found->date = entry.date;
    found->size = entry.size;
    std::snprintf(found->name, sizeof found->name, "%s", entry.name.c_str());
}

}  // namespace

std::uint16_t GetCurrentDirectory(std::uint8_t drive, char* buffer64) {
    Machine& machine = TheMachine();
    // Drive 3 gives index 2, which is C:.
    const int index = drive == 0 ? machine.currentDrive : drive - 1;
    if (index < 0 || index >= 26 || !machine.drives[index].present) {
        return Fail(kInvalidDrive);
    }
    std::snprintf(buffer64, 64, "%s", machine.drives[index].current.c_str());
    return kOk;
}

std::uint16_t ChangeDirectory(const char* dosName) {
    DosPath path;
    if (const std::uint16_t error = ParseDosPath(dosName, &path); error != kOk) {
        return error;
    }
    if (const std::uint16_t error = CheckDriveReady(path.drive, false); error != kOk) {
        return error;
    }
    if (!IsFolder(HostPathFor(path))) {
        return Fail(kPathNotFound);
    }
    // Stored only after the folder is known to exist, so a failed call keeps the old directory.
    // The current drive does not change.
    TheMachine().drives[path.drive].current = JoinCurrent(path.parts);
    return kOk;
}

std::uint16_t MakeDirectory(const char* dosName) {
    DosPath path;
    if (const std::uint16_t error = ParseDosPath(dosName, &path); error != kOk) {
        return error;
    }
    // The empty test must come first, since back() needs at least one part.
    if (path.parts.empty() || HasWildcard(path.parts.back()) || !DeviceNameOf(path).empty()) {
        return Fail(path.parts.empty() ? kAccessDenied : kPathNotFound);
    }
    if (const std::uint16_t error = CheckDriveReady(path.drive, true); error != kOk) {
        return error;
    }
    bool parentExists = false;
    const std::string host = HostPathFor(path, &parentExists);
    if (!parentExists) {
        return Fail(kPathNotFound);
    }
    if (::mkdir(host.c_str(), 0777) != 0) {
        // A name that already exists ends as access denied, because mkdir then sets EEXIST.
        return Fail(errno == ENOENT || errno == ENOTDIR ? kPathNotFound : kAccessDenied);
    }
    return kOk;
}

std::uint16_t RemoveDirectory(const char* dosName) {
    DosPath path;
    if (const std::uint16_t error = ParseDosPath(dosName, &path); error != kOk) {
        return error;
    }
    if (path.parts.empty()) {
        return Fail(kAccessDenied);
    }
    if (const std::uint16_t error = CheckDriveReady(path.drive, true); error != kOk) {
        return error;
    }
    const std::string host = HostPathFor(path);
    if (!IsFolder(host)) {
        return Fail(kPathNotFound);
    }
    // Compares with the current directory of the drive in the path, which need not be the current
    // drive.
    if (TheMachine().drives[path.drive].current == JoinCurrent(path.parts)) {
        return Fail(kRemoveCurrentDirectory);
    }
    if (::rmdir(host.c_str()) != 0) {
        return Fail(kAccessDenied);
    }
    return kOk;
}

std::uint16_t FullPath(const char* dosName, char* buffer, std::size_t size) {
    DosPath path;
    if (const std::uint16_t error = ParseDosPath(dosName, &path); error != kOk) {
        return error;
    }
    const std::string text = path.Text();
    // The extra one is the closing zero; when the text does not fit, the buffer stays untouched.
    if (text.size() + 1 > size) {
        return Fail(kPathNotFound);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return kOk;
}

std::uint16_t FindFirst(const char* pattern, std::uint8_t attributes, FindData* found) {
    DosPath path;
    if (const std::uint16_t error = ParseDosPath(pattern, &path); error != kOk) {
        return error;
    }
    // Only the volume bit alone stops here; combined with other bits it has no effect on what
    // matches.
    if (path.parts.empty() || attributes == kAttrVolume) {
        return Fail(kNoMoreFiles);  // the root has no entry of its own; no volume labels here
    }
    if (const std::uint16_t error = CheckDriveReady(path.drive, false); error != kOk) {
        return error;
    }
    const std::string name = path.parts.back();
    DosPath folder = path;
    folder.parts.pop_back();
    const std::string host = HostPathFor(folder);
    if (!IsFolder(host)) {
        return Fail(kPathNotFound);
    }
    const std::string patternForm = EntryForm(name);
    Search search;
    search.id = s_nextSearch++;
    std::vector<Entry> entries;
    // These two go in before the sorted names, so they come first in the results. Both carry the
    // searched folder's time.
    if (!folder.parts.empty()) {
        for (const char* dots : {".", ".."}) {
            Entry entry;
            entry.name = dots;
            entry.attribute = kAttrDirectory;
            struct stat info;
            if (::stat(host.c_str(), &info) == 0) {
                Stamp(info, &entry);
            }
            entries.push_back(entry);
        }
    }
    {
        std::vector<Entry> listed;
        for (const auto& [dosName, hostName] : FolderDosNames(host)) {
            struct stat info;
            const std::string full = host == "/" ? "/" + hostName : host + "/" + hostName;
            // Leaves out devices, sockets and links whose target is gone.
            if (::stat(full.c_str(), &info) != 0 || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
                continue;
            }
            Entry entry;
            entry.name = dosName;
            entry.attribute = S_ISDIR(info.st_mode) ? kAttrDirectory : kAttrArchive;
            if (IsHiddenHostName(hostName)) {
                entry.attribute |= kAttrHidden;
            }
            if ((info.st_mode & S_IWUSR) == 0) {
                entry.attribute |= kAttrReadOnly;
            }
            // DOS sizes have 32 bits, so a larger file reports 0xFFFFFFFF.
            entry.size = S_ISDIR(info.st_mode)       ? 0
                         : info.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu
                                                     : static_cast<std::uint32_t>(info.st_size);
            Stamp(info, &entry);
            listed.push_back(entry);
        }
        // Sorting makes the order independent of how the host lists the folder.
        std::sort(listed.begin(), listed.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        entries.insert(entries.end(), listed.begin(), listed.end());
    }
    const std::uint8_t excluded = kAttrHidden | kAttrSystem | kAttrDirectory;
    for (const Entry& entry : entries) {
        // Every special bit of an entry must be asked for: a hidden directory (0x12) searched with
        // 0x10 leaves 0x02 and is skipped.
        if ((entry.attribute & excluded & ~attributes) == 0 && Matches(patternForm, EntryForm(entry.name))) {
            search.entries.push_back(entry);
        }
    }
    if (search.entries.empty()) {
        // A plain name that matches nothing is a missing file; a wildcard pattern has merely run
        // out.
        return Fail(HasWildcard(name) ? kNoMoreFiles : kFileNotFound);
    }
    s_searches.push_back(std::move(search));
    if (s_searches.size() > kKeptSearches) {
        s_searches.pop_front();
    }
    Fill(s_searches.back(), 0, path.drive, attributes, patternForm, found);
    return kOk;
}

std::uint16_t FindNext(FindData* found) {
    std::uint32_t id = 0;
    std::uint16_t next = 0;
    std::memcpy(&id, found->reserved + 13, sizeof id);
    std::memcpy(&next, found->reserved + 17, sizeof next);
    for (const Search& search : s_searches) {
        if (search.id == id) {
            // Leaves found as it was, so a further call fails the same way.
            if (next >= search.entries.size()) {
                break;
            }
            // Must be a copy, because Fill clears found before it writes the pattern back.
            const std::string patternForm(reinterpret_cast<const char*>(found->reserved + 1), 11);
            Fill(search, next, static_cast<std::uint8_t>(found->reserved[0] - 1), found->reserved[12],
                 patternForm, found);
            return kOk;
        }
    }
    return Fail(kNoMoreFiles);
}

}  // namespace dos
