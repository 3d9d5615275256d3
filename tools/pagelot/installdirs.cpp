/*
 * Each lookup first works out from the running executable's own path whether it sits in an
 * installed tree, and otherwise falls back to paths fixed at compile time by macros. InstalledDisk
 * decides this afresh on each call, so there is no shared state and no order of calls to keep. The
 * plug-ins are looked for beside the disk folder, not inside it.
 */
#include "tools/pagelot/installdirs.h"

namespace pagelot {

namespace {

namespace fs = std::filesystem;

// The disk of an installed pagelot, relative to the prefix; empty when this one is not installed.
fs::path InstalledDisk() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.parent_path().filename() != "bin") {
        return {};
    }
    // /opt/x/bin/pagelot gives /opt/x here. The macro must be a relative path, because operator/
    // drops the left side when the right one is absolute.
    fs::path disk = self.parent_path().parent_path() / PAGELOT_INSTALLED_DISK;
    return fs::exists(disk / "INSTALL.EXE", ec) ? disk : fs::path{};
}

}  // namespace

fs::path InstallationDisk() {
    const fs::path installed = InstalledDisk();
    return installed.empty() ? fs::path(PAGELOT_DISK_DIR) : installed;
}

fs::path TextPluginFile() {
    if (const fs::path installed = InstalledDisk(); !installed.empty()) {
        return installed.parent_path() / "plugins" / "pagelot-text.so";
    }
    return PAGELOT_TEXT_PLUGIN;
}

fs::path PdfPluginFile() {
    if (const fs::path installed = InstalledDisk(); !installed.empty()) {
        return installed.parent_path() / "plugins" / "pagelot-pdf.so";
    }
    return PAGELOT_PDF_PLUGIN;
}

fs::path ServePluginFile() {
    if (const fs::path installed = InstalledDisk(); !installed.empty()) {
        return installed.parent_path() / "plugins" / "pagelot-serve.so";
    }
    return PAGELOT_SERVE_PLUGIN;
}

std::vector<fs::path> MessageFileCandidates() {
    if (const fs::path installed = InstalledDisk(); !installed.empty()) {
        return {installed / "PAGELOTD.MSG"};
    }
    return {PAGELOT_MESSAGE_FILE, PAGELOT_MESSAGE_SOURCE};
}

}  // namespace pagelot
