#include "tools/pagelot/reader.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/dos/program.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/status/kdxsts.h"
#include "tools/pagelot/installdirs.h"

namespace pagelot {

namespace fs = std::filesystem;

namespace {

// The DOS name of a host file through a drive of the run for its folder: a name through a drive
// of the machine's own would have the stand-in DOS look through every folder above it for names in
// another case.
std::string DosNameThroughItsFolder(const fs::path& path) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(path, ec).parent_path();
    if (!ec) {
        dos::AddRunDrive(folder.string(), false);
    }
    return dos::DosPathReaching(path.string());
}

// A swap folder of this run: in the folder of the user's runs, after a look there for those that
// runs killed outright left; in the temporary directory itself when that folder cannot be had.
std::unique_ptr<cleanup::TempFolder> MakeSwapFolder() {
    const std::string root = TempRoot().string();
    const std::string runs = cleanup::RunsFolder(root);
    if (cleanup::IsOwnPrivateFolder(runs)) {
        cleanup::RemoveAbandonedFolders(runs, {"swap-"});
    }
    // Another run that ends may remove the runs' folder between its making and ours in it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto folder = std::make_unique<cleanup::TempFolder>(runs + "/swap-XXXXXX", runs);
        if (!folder->path().empty()) {
            return folder;
        }
    }
    cleanup::RemoveAbandonedFolders(root, {"pagelot-swap-"});
    return std::make_unique<cleanup::TempFolder>(root + "/pagelot-swap-XXXXXX");
}

}  // namespace

fs::path TempRoot() {
    std::error_code error;
    fs::path root = fs::temp_directory_path(error);
    // A TMPDIR that names no directory falls back to /tmp as well.
    if (error || !fs::is_directory(root, error)) {
        root = "/tmp";
    }
    return root;
}

ReaderSession::ReaderSession() {
    std::error_code ec;
    const std::string executable = fs::read_symlink("/proc/self/exe", ec).string();
    // Without a machine of the user's, a machine of this run alone, in memory: it writes nothing,
    // and Z: is the host's root, so that every host file has a DOS name.
    privateMachine_ = std::getenv("PAGELOT_MACHINE") == nullptr;
    error_ = !privateMachine_
                 ? dos::BootMachine(executable)
                 : dos::BootPrivateMachine(
                       "[machine]\ndos = 6.22\nboot = Z\nvideo = VGA\nfiles = 20\n[drives]\nZ = /\n", executable);
    if (!error_.empty()) {
        return;
    }
    // The reports' texts come from the viewer's message file, when pagelot can find one: a file of
    // pagelot's own, reached through a drive of the run on any machine.
    for (const fs::path& candidate : MessageFileCandidates()) {
        std::string name =
            fs::exists(candidate, ec) ? DosNameThroughItsFolder(fs::absolute(candidate, ec).lexically_normal()) : "";
        if (!name.empty() && name.size() < sizeof g_IniFileName) {
            std::snprintf(g_IniFileName, sizeof g_IniFileName, "%s", name.c_str());
            break;
        }
    }
    KDXSTS_SetTextHook(&ReaderSession::Collect, this);
}

ReaderSession::~ReaderSession() {
    KDXSTS_SetTextHook(nullptr, nullptr);
}

std::string ReaderSession::DosName(const std::string& hostPath) const {
    std::error_code ec;
    const fs::path path = fs::absolute(hostPath, ec).lexically_normal();
    // The user's machine names files through its own drives, which its faults and drive settings
    // name; on the run's own machine each file's folder gets a drive of the run.
    return privateMachine_ ? DosNameThroughItsFolder(path) : dos::DosPathReaching(path.string());
}

void ReaderSession::ShowFileAs(const std::string& dosName, const std::string& shownName) {
    if (dosName.empty()) {
        return;
    }
    // A DOS name used again (a session that opens one document after another through the same
    // link) now stands for the file it names now.
    for (auto& [dos, shown] : shownNames_) {
        if (dos.size() == dosName.size() &&
            std::equal(dos.begin(), dos.end(), dosName.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
            })) {
            shown = shownName;
            return;
        }
    }
    shownNames_.emplace_back(dosName, shownName);
}

void ReaderSession::Collect(std::uint32_t code, const char* text, void* self) {
    auto* session = static_cast<ReaderSession*>(self);
    std::string shown = text ? text : "";
    // DOS names are the same in any case; the longest first, so that a folder's name does not take
    // the place of the start of a file's name in it.
    auto names = session->shownNames_;
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [dosName, shownName] : names) {
        const auto same = [](char a, char b) {
            return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        };
        for (auto at = shown.begin();
             (at = std::search(at, shown.end(), dosName.begin(), dosName.end(), same)) != shown.end();) {
            const auto offset = static_cast<std::size_t>(at - shown.begin());
            shown.replace(offset, dosName.size(), shownName);
            at = shown.begin() + static_cast<std::ptrdiff_t>(offset + shownName.size());
        }
    }
    session->reports_.push_back({code, shown});
}

OpenedDocument::~OpenedDocument() {
    // Only result 1 means an open document; the record itself is freed after this body, so it is
    // still there for the close.
    if (result == 1) {
        KDXDOC_Close(doc.get(), 0);
    }
}

TempSwap::TempSwap(ReaderSession& session) {
    folder_ = MakeSwapFolder();
    dir_ = folder_->path();
    if (dir_.empty()) {
        error_ = "cannot make a temporary directory";
        return;
    }
    // A RAM disk of its own, reached without a look through the temporary directory.
    drive_ = dos::AddRunDrive(dir_, true);
    std::string dosDir = drive_ != 0 ? std::string(1, drive_) + ":\\" : session.DosName(dir_);
    session.ShowFileAs(dosDir, drive_ != 0 ? dir_ + "/" : dir_);
    if (KDXMEM_OpenSwapFile(dosDir.c_str()) != 1) {
        error_ = "cannot create the swap file";
    }
}

TempSwap::~TempSwap() {
    KDXMEM_CloseSwapFile();
    dos::RemoveRunDrive(drive_);
}

void OpenDocument(ReaderSession& session, const std::string& hostPath, OpenedDocument& out,
                  const std::string& shownName) {
    std::error_code ec;
    if (!fs::is_regular_file(hostPath, ec) || !std::ifstream(hostPath, std::ios::binary)) {
        out.result = -1;
        out.problem = fs::exists(hostPath, ec) ? "cannot read the file" : "no such file";
        return;
    }
    std::string name = session.DosName(hostPath);
    if (name.empty()) {
        out.result = -1;
        out.problem = "no drive of the machine reaches the file";
        return;
    }
    session.ShowFileAs(name, shownName.empty() ? hostPath : shownName);
    out.result = KDXDOC_Open(out.doc.get(), name.c_str(), KDXDOC_READ_DENYWRITE);
}

std::uint16_t DirectoryEntries(tagKdxDocument* doc) {
    if (KDXDOC_IsValid(doc) == 0) {
        return 0;
    }
    // The table is read through lp only between lock and unlock, and the count is copied out
    // before the unlock.
    KDXMEM_RefLock(&doc->mrDirectory);
    // The table header follows the block header; its first word counts the entries in use.
    const std::uint16_t entries = KDXDOC_Get16(doc->mrDirectory.lp, 32);
    KDXMEM_RefUnlock(&doc->mrDirectory);
    return entries;
}

bool DecodeWholePage(tagKdxDocument* doc, std::uint16_t index) {
    tagKdxPageDescriptor page{};
    KDXPAGE_Init(&page);
    const bool ok = KDXPAGE_Load(doc, index, 0xFFFF, &page) == 1 && KDXPAGE_Prepare(doc, &page) == 1 &&
                    KDXPAGE_DecodeStrips(doc, &page, page.wStripSlots, KDXNOTE_MODE_FULL) == 1;
    // Runs whichever step failed, since the && chain stops at the first failure; KDXPAGE_Init has
    // set up the descriptor before it.
    KDXPAGE_Release(doc, &page, 0);
    return ok;
}

bool IsResourceFailure(std::uint32_t code) {
    return code == KDXMEM_STS_NOMEMORY || code == KDXMEM_STS_SWAPWRITE || code == KDXMEM_STS_SWAPREAD ||
           code == KDXMEM_STS_NOSWAPFILE;
}

std::string FormatReports(const std::vector<Report>& reports, const std::string& indent) {
    std::string lines;
    for (const Report& report : reports) {
        char head[64];
        // The longest head is 2 + 8 + 9 + 11 = 30 characters, well within the 64.
        std::snprintf(head, sizeof head, "0x%08X message %d", static_cast<unsigned>(report.code),
                      KDXSTS_MessageNumber(report.code));
        lines += indent + head + (report.text.empty() ? "" : ": " + report.text) + "\n";
    }
    return lines;
}

}  // namespace pagelot

