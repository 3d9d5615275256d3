// Small helpers of the viewer: waiting, file and directory tests, deleting a temporary file, the bell.
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "src/hsc/hsc.h"
#include "src/viewer/viewer.h"

namespace {

// The second of the day of the machine's clock (DOS function 2Ch).
long SecondOfDay() {
    std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
    dos::GetTime(&hour, &minute, &second, &hundredths);
    return (hour * 60L + minute) * 60L + second;
}

}  // namespace

void WaitSeconds(int n) {
    // Counts the changes of the clock's second, as a DOS program does, midnight included.
    long last = SecondOfDay();
    for (int passed = 0; passed < n;) {
        const long now = SecondOfDay();
        if (now != last) {
            ++passed;
            last = now;
        }
    }
}

std::int16_t FileExists(const char* path) {
    dos::FindData found;
    return dos::FindFirst(path, dos::kAttrNormal, &found) == dos::kOk ? 1 : 0;
}

std::int16_t DirectoryExists(const char* path) {
    // A search with the directory attribute also finds files; only a plain directory counts (one
    // carrying the archive or read-only bit does not).
    dos::FindData found;
    if (dos::FindFirst(path, dos::kAttrDirectory, &found) != dos::kOk) {
        return 0;
    }
    return found.attribute == dos::kAttrDirectory ? 1 : 0;
}

std::int16_t DeleteTempFile(const char* dir, const char* name) {
    char path[130];
    // A path cut short to fit could name another file: such a path is not deleted.
    const int length = std::snprintf(path, sizeof path, "%s\\%s", dir, name);
    if (length < 0 || length >= static_cast<int>(sizeof path)) {
        return 0;
    }
    return dos::Delete(path) == dos::kOk ? 1 : 0;
}

void Beep() {
    HS("BEEP");
}

namespace {

const char* const kFixedImages[] = {kScreenImage1, kScreenImage2};
const char* const kOwnEndings[] = {".S01", ".S02"};

char s_szClaimPath[130];
dos::Handle s_hClaim = 0;
bool s_bClaimHeld = false;
char s_aszOwnImages[2][13];  // empty while this viewer keeps the fixed names

}  // namespace

void ClaimScreenImages(const char* szTempDir, const char* szSwapPath) {
    const int length = std::snprintf(s_szClaimPath, sizeof s_szClaimPath, "%s\\%s", szTempDir, kScreenImageClaim);
    if (length > 0 && length < static_cast<int>(sizeof s_szClaimPath)) {
        // The claim is the file held open denying all others; a viewer that ended without letting go
        // of it (its process gone) holds it no longer.
        dos::Handle hMade = 0;
        if (dos::CreateNew(s_szClaimPath, dos::kAttrNormal, &hMade) == dos::kOk) {
            dos::Close(hMade);
        }
        s_bClaimHeld = dos::Open(s_szClaimPath, dos::kAccessRead | dos::kShareDenyAll, &s_hClaim) == dos::kOk;
    }
    if (s_bClaimHeld) {
        return;
    }
    const char* lpName = std::strrchr(szSwapPath, '\\');
    lpName = lpName != nullptr ? lpName + 1 : szSwapPath;
    for (int i = 0; i < 2; ++i) {
        std::snprintf(s_aszOwnImages[i], sizeof s_aszOwnImages[i], "%.8s%s", lpName, kOwnEndings[i]);
    }
}

const char* ScreenImageName(const char* szFixedName) {
    for (int i = 0; i < 2; ++i) {
        if (std::strcmp(szFixedName, kFixedImages[i]) == 0 && s_aszOwnImages[i][0] != '\0') {
            return s_aszOwnImages[i];
        }
    }
    return szFixedName;
}

void ReleaseScreenImages() {
    if (s_bClaimHeld) {
        dos::Close(s_hClaim);
        s_bClaimHeld = false;
        dos::Delete(s_szClaimPath);  // refused while another viewer has taken it meanwhile
    }
}
