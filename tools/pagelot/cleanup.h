// What a command has made for its run (work files, its machine and swap folders, the folders of
// export's workers) and must not leave behind: registered while it exists, removed by the owner
// as usual, and removed at once when INT, TERM, HUP or QUIT ends the command. A temporary folder
// carries a lock for as long as its run lives, so that a later run can tell one that a run killed
// outright (SIGKILL, a power cut) left behind, and removes it.
#pragma once

#include <string>
#include <vector>

namespace pagelot::cleanup {

// Registers a file or folder to remove when a signal ends the process; its slot (-1 when the table
// is full). The first registration installs the handlers for the four signals where they are at
// their default; a command that takes one itself (print's Ctrl+C) keeps it.
int Add(const std::string& path);
// Forgets a registration: the owner has removed the path, or keeps it.
void Forget(int slot);
// Removes every registered path; async-signal-safe, for the handlers of the commands.
void RemoveAllNow();

// The folder of this user's runs in the temporary directory `root`, "pagelot-UID": runs make their
// folders in it (TempFolder), so that a later run looks through it alone, not through the whole
// temporary directory, for those that killed runs left. The last run to remove its folder removes
// it too.
std::string RunsFolder(const std::string& root);
// Whether `path` is a folder of this user's that nobody else may write into (not a link).
bool IsOwnPrivateFolder(const std::string& path);

// A folder made for this run under the temporary directory ("pagelot-job-XXXXXX" and the like),
// registered and locked (the lock goes with the process); "" when it cannot be made. In a folder that
// runs share (`shared`, a RunsFolder), that folder is made (mode 0700) when missing, taken only when
// it is a folder of this user's alone, and removed after this one when it is empty then.
class TempFolder {
  public:
    explicit TempFolder(const std::string& pattern, const std::string& shared = "");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    // Removes it now (the destructor does too).
    void Remove();

  private:
    std::string path_;
    std::string shared_;
    int lock_ = -1;
    int slot_ = -1;
    int sharedSlot_ = -1;
};

// Removes the folders of the prefixes ("pagelot-job-") in `root` that no living run holds and that
// are more than a minute old, in one look through `root`; how many.
int RemoveAbandonedFolders(const std::string& root, const std::vector<std::string>& prefixes);

}  // namespace pagelot::cleanup
