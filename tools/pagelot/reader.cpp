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

// "" when `text` is all in the file, else why not ("the disk is full" when it has no room).
std::string WriteWholeFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return std::strerror(errno);
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int error = written ? 0 : errno;
    if (std::fclose(file) != 0 && error == 0) {
        error = errno;
    }
    if (written && error == 0) {
        return "";
    }
    return error == ENOSPC || error == EFBIG || error == 0 ? "the disk is full" : std::strerror(error);
}

}  // namespace

fs::path TempRoot() {
    std::error_code error;
    fs::path root = fs::temp_directory_path(error);
    if (error || !fs::is_directory(root, error)) {
        root = "/tmp";
    }
    return root;
}

ReaderSession::ReaderSession() {
    // What runs killed outright left in the temporary directory: their machines and swap folders.
    for (const char* prefix : {"pagelot-machine-", "pagelot-swap-"}) {
        cleanup::RemoveAbandonedFolders(TempRoot().string(), prefix);
    }
    if (std::getenv("PAGELOT_MACHINE") == nullptr) {
        machineDir_ = std::make_unique<cleanup::TempFolder>((TempRoot() / "pagelot-machine-XXXXXX").string());
        if (const std::string& made = machineDir_->path(); !made.empty()) {
            // Drive C: a folder of the machine; Z: the host's root, so that every host file has a
            // DOS name; T: the temporary directory, a RAM disk for the swap file, which goes with
            // the process (its commits need not wait for the disk).
            std::error_code made_c;
            fs::create_directories(fs::path(made) / "c", made_c);
            const std::string ini = (fs::path(made) / "machine.ini").string();
            const std::string text =
                "[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 20\n[drives]\nC = " +
                (fs::path(made) / "c").string() + "\nZ = /\nT = " + TempRoot().string() +
                "\n[drive T]\nram = yes\n";
            if (const std::string problem = WriteWholeFile(ini, text); !problem.empty()) {
                error_ = "cannot write " + ini + ": " + problem;
                return;
            }
            setenv("PAGELOT_MACHINE", made.c_str(), 1);
        } else {
            error_ = "cannot make a temporary machine folder";
            return;
        }
    }
    std::error_code ec;
    error_ = dos::BootMachine(fs::read_symlink("/proc/self/exe", ec).string());
    if (!error_.empty()) {
        return;
    }
    // The reports' texts come from the viewer's message file, when pagelot can find one.
    for (const fs::path& candidate : MessageFileCandidates()) {
        std::string name = fs::exists(candidate, ec) ? DosName(candidate.string()) : "";
        if (!name.empty() && name.size() < sizeof g_IniFileName) {
            std::snprintf(g_IniFileName, sizeof g_IniFileName, "%s", name.c_str());
            break;
        }
    }
    KDXSTS_SetTextHook(&ReaderSession::Collect, this);
}

ReaderSession::~ReaderSession() {
    KDXSTS_SetTextHook(nullptr, nullptr);
    if (machineDir_ != nullptr && !machineDir_->path().empty()) {
        machineDir_->Remove();
        unsetenv("PAGELOT_MACHINE");
    }
}

std::string ReaderSession::DosName(const std::string& hostPath) const {
    std::error_code ec;
    return dos::DosPathReaching(fs::absolute(hostPath, ec).lexically_normal().string());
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
    if (result == 1) {
        KDXDOC_Close(doc.get(), 0);
    }
}

TempSwap::TempSwap(ReaderSession& session) : dir_((TempRoot() / "pagelot-swap-XXXXXX").string()) {
    if (dir_.path().empty()) {
        error_ = "cannot make a temporary directory";
        return;
    }
    const std::string dosDir = session.DosName(dir_.path());
    session.ShowFileAs(dosDir, dir_.path());
    if (KDXMEM_OpenSwapFile(dosDir.c_str()) != 1) {
        error_ = "cannot create the swap file";
    }
}

TempSwap::~TempSwap() {
    KDXMEM_CloseSwapFile();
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
    KDXPAGE_Release(doc, &page, 0);
    return ok;
}

std::string FormatReports(const std::vector<Report>& reports, const std::string& indent) {
    std::string lines;
    for (const Report& report : reports) {
        char head[64];
        std::snprintf(head, sizeof head, "0x%08X message %d", static_cast<unsigned>(report.code),
                      KDXSTS_MessageNumber(report.code));
        lines += indent + head + (report.text.empty() ? "" : ": " + report.text) + "\n";
    }
    return lines;
}

}  // namespace pagelot

