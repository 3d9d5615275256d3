// Reading and writing the configuration file "PAGELOTD.CFG" (record layout in kdxcfg.h).
#include "src/viewer/kdxcfg.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/stream.h"
#include "src/config/findenv.h"
#include "src/viewer/viewer.h"

const char* const g_aPrinterNames[kPrinterCount] = {
    "",           "POSTSCRIPT",       "HPLaser II",  "HPLaser III",  "HPLaser IV",
    "HP DeskJet", "Canon Bubble Jet", "Epson 9 Pin", "Epson 24 Pin", "IBM 9 Pin",
    "IBM 24 Pin",
};
const char* const g_aPortNames[kPortCount] = {"", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"};

namespace {

const char kNoTemp[] = "\nPagelot TEMPORARY directory not found - please re-install";
const char kNoConfig[] = "\nCan't retrieve CONFIG file - please RE-INSTALL!";
const char kPartialFileName[] = "PAGELOTD.$$$";
const char kBadVersion[] = "\nCONFIG FILE does not have the correct version number - please RE-INSTALL";

// A record whose indexes name no list entry, or whose directory is not a terminated path that fits
// the viewer's buffer, cannot be used: it would be read past the lists and the buffers.
bool UsableRecord(const PLcfg& cfg) {
    if (cfg.iPLPrntr < 0 || cfg.iPLPrntr >= kPrinterCount || cfg.iPLPort < 0 || cfg.iPLPort >= kPortCount) {
        return false;
    }
    const void* end = std::memchr(cfg.szPLDir, '\0', sizeof cfg.szPLDir);
    return end != nullptr && static_cast<const char*>(end) - cfg.szPLDir < kPathBytes;
}

// Printer Setup writes the record under the scratch name and renames it over the configuration; a
// drive that stopped in between leaves the scratch file. Beside a configuration it is thrown away;
// in the place of a missing one, a whole record (all its bytes were written) becomes the
// configuration.
void TakeScratchRecord(const char* base) {
    char szScratch[kScratchBytes];
    char szConfig[kScratchBytes];
    std::snprintf(szScratch, sizeof szScratch, "%s\\%s", base, kPartialFileName);
    std::snprintf(szConfig, sizeof szConfig, "%s\\%s", base, kPLcfgFileName);
    std::uint8_t attributes = 0;
    if (dos::GetAttributes(szScratch, &attributes) != dos::kOk) {
        return;
    }
    if (dos::GetAttributes(szConfig, &attributes) == dos::kOk) {
        dos::Delete(szScratch);
        return;
    }
    std::uint8_t bytes[kPLcfgBytes];
    std::size_t got = 0;
    if (dos::Stream* file = dos::OpenStream(szScratch, "rb")) {
        got = dos::ReadStream(bytes, 1, sizeof bytes, file);
        dos::CloseStream(file);
    }
    if (got == kPLcfgBytes) {
        dos::Rename(szScratch, szConfig);
    } else {
        dos::Delete(szScratch);
    }
}

}  // namespace

std::int16_t ReadConfigFile() {
    // The base directory: a network user's own, from the master environment, else the program's.
    // A directory too long for the viewer's paths with "\TEMP" after it counts as having none: a path
    // cut short could name another directory.
    constexpr std::size_t kBaseBytes = kPathBytes - 5;
    char szBase[kBaseBytes];
    const char* base = g_lpProgDir;
    if (g_bNetwork) {
        const char* lpPlt = GetGlobalEnv("PLT");
        if (lpPlt == nullptr) {
            if (!RunInstaller()) {
                return 0;
            }
            lpPlt = GetGlobalEnv("PLT");
            if (lpPlt == nullptr) {
                return 0;
            }
        }
        if (std::strlen(lpPlt) >= kBaseBytes) {
            std::printf("%s", kNoTemp);
            return 0;
        }
        std::memcpy(szBase, lpPlt, std::strlen(lpPlt) + 1);
        base = szBase;
    }

    std::snprintf(g_lpTempDir, kPathBytes, "%s\\%s", base, "TEMP");
    if (!DirectoryExists(g_lpTempDir)) {
        std::printf("%s", kNoTemp);
        return 0;
    }

    TakeScratchRecord(base);

    // Opened for reading and writing so that a read-only file is refused now, not after printer setup.
    std::snprintf(g_lpScratch, kScratchBytes, "%s\\%s", base, kPLcfgFileName);
    std::uint8_t bytes[kPLcfgBytes];
    std::size_t got = 0;
    if (dos::Stream* file = dos::OpenStream(g_lpScratch, "r+b")) {
        got = dos::ReadStream(bytes, 1, sizeof bytes, file);
        dos::CloseStream(file);
    }
    if (got < kPLcfgBytes) {
        std::printf("%s", kNoConfig);
        return 0;
    }
    DecodeConfigRecord(bytes, g_lpCfg);

    if (std::memcmp(g_lpCfg->szVersion, kPagelotVersion, sizeof kPagelotVersion) != 0) {
        if (!g_bNetwork) {
            std::printf("%s", kBadVersion);
            return 0;
        }
        // The network user is set up again; the start-up goes on with the record read before.
        if (!RunInstaller()) {
            return 0;
        }
    }
    if (!UsableRecord(*g_lpCfg)) {
        std::printf("%s", kNoConfig);
        return 0;
    }

    g_lpPrint->wPrinter = static_cast<std::uint16_t>(g_lpCfg->iPLPrntr);
    g_lpPrint->wPort = static_cast<std::uint16_t>(g_lpCfg->iPLPort);
    std::strcpy(g_lpTempDir, g_lpCfg->szPLDir);
    g_lpPrint->lpPrinterName = g_aPrinterNames[g_lpPrint->wPrinter];
    g_lpPrint->lpPortName = g_aPortNames[g_lpPrint->wPort];
    return 1;
}

std::int16_t WriteConfigFile() {
    g_lpCfg->iPLPrntr = static_cast<std::int16_t>(g_lpPrint->wPrinter);
    g_lpCfg->iPLPort = static_cast<std::int16_t>(g_lpPrint->wPort);

    // The file goes into the parent directory of the temporary directory.
    std::strcpy(g_lpScratch, g_lpTempDir);
    char* slash = std::strrchr(g_lpScratch, '\\');
    char* name = (slash != nullptr) ? slash + 1 : g_lpScratch;
    std::snprintf(name, static_cast<std::size_t>(kScratchBytes - (name - g_lpScratch)), "%s", kPLcfgFileName);

    std::uint8_t bytes[kPLcfgBytes];
    EncodeConfigRecord(g_lpCfg, bytes);

    // The record is written under a scratch name first and takes the place of the old file only when
    // all of it was written, so that a full disk never leaves a cut-short configuration behind.
    char partial[kScratchBytes];
    std::snprintf(partial, sizeof partial, "%.*s%s", static_cast<int>(name - g_lpScratch), g_lpScratch,
                  kPartialFileName);
    dos::Stream* file = dos::OpenStream(partial, "wb");
    if (file == nullptr) {
        return 0;
    }
    const std::size_t written = dos::WriteStream(bytes, 1, sizeof bytes, file);
    const int closed = dos::CloseStream(file);
    if (written != kPLcfgBytes || closed != 0) {
        dos::Delete(partial);
        return 0;
    }
    // One rename over the old file: at no moment is there neither the old record nor the new one.
    if (dos::ReplaceFile(partial, g_lpScratch) != dos::kOk) {
        dos::Delete(partial);  // the old file stays (read-only, in use, or the drive stopped)
        return 0;
    }
    return 1;
}
