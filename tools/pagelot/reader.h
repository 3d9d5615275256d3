// The system's own reader for `pagelot check` and `pagelot info`: a stand-in machine for the run,
// the document opened through the engine, and the engine's reports collected as text lines.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/engine/kdxdoc.h"
#include "tools/pagelot/cleanup.h"

namespace pagelot {

struct Report {
    std::uint32_t code;
    std::string text;  // the message file's text with its parameters; "" when it has none
};

// One run of the reader. Boots the machine named by PAGELOT_MACHINE, or else a machine of this run
// alone, made in memory, which writes nothing; while it lives, the engine's reports go to reports()
// instead of dialogs.
class ReaderSession {
  public:
    ReaderSession();
    ~ReaderSession();
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    // "" when the machine is up, else why not.
    const std::string& error() const { return error_; }
    // The DOS name that reaches exactly this host file ("" when none does).
    std::string DosName(const std::string& hostPath) const;

    // The reports name a file as the user knows it: from now on, `dosName` in a report's text (in any
    // case) becomes `shownName`.
    void ShowFileAs(const std::string& dosName, const std::string& shownName);

    const std::vector<Report>& reports() const { return reports_; }
    void ClearReports() { reports_.clear(); }

  private:
    static void Collect(std::uint32_t code, const char* text, void* self);

    bool privateMachine_ = false;  // the run's own machine, not the user's
    std::string error_;
    std::vector<Report> reports_;
    std::vector<std::pair<std::string, std::string>> shownNames_;  // DOS name, name shown
};

// The engine's swap file in a temporary host folder of its own, for one command's run, on a RAM disk
// of the run: closed and removed, folder and all, with the object.
class TempSwap {
  public:
    explicit TempSwap(ReaderSession& session);
    ~TempSwap();
    TempSwap(const TempSwap&) = delete;
    TempSwap& operator=(const TempSwap&) = delete;

    // "" when the swap file is open, else why not.
    const std::string& error() const { return error_; }
    // The folder (host path) that holds the swap file.
    const std::string& dir() const { return dir_; }

  private:
    std::unique_ptr<cleanup::TempFolder> folder_;
    std::string dir_;
    char drive_ = 0;  // the drive of the folder for the run
    std::string error_;
};

// Opens the host file for reading through the engine: KDXDOC_Open's result (1, 0 or 2), with the
// record allocated for the caller. A file the host cannot read gives -1 and a reason. The reports
// name the document `shownName` (by default the host path as given).
struct OpenedDocument {
    std::unique_ptr<tagKdxDocument> doc = std::make_unique<tagKdxDocument>();
    int result = 0;
    std::string problem;
    ~OpenedDocument();
};
void OpenDocument(ReaderSession& session, const std::string& hostPath, OpenedDocument& out,
                  const std::string& shownName = "");

// The entries the page directory holds (the header's page count may claim more).
std::uint16_t DirectoryEntries(tagKdxDocument* doc);

// Loads page `index`, prepares it and decodes all its strips with the notes drawn in full, as the
// viewer would show it whole; true when every step succeeded (failures are reported by the engine).
bool DecodeWholePage(tagKdxDocument* doc, std::uint16_t index);

// Whether a report says that memory or the swap file failed: the run's resources, not the document.
bool IsResourceFailure(std::uint32_t code);

// "0x040B8076 message 29: text" lines for the reports, each indented by `indent`.
std::string FormatReports(const std::vector<Report>& reports, const std::string& indent);

// The system's temporary directory (TMPDIR, else /tmp), where a user expects such files.
std::filesystem::path TempRoot();

}  // namespace pagelot

