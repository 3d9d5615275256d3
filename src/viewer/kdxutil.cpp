// Small helpers of the viewer: waiting, file and directory tests, deleting a temporary file, the bell.
#include <cstdio>
#include <ctime>

#include "platform/dos/dos.h"
#include "src/hsc/hsc.h"
#include "src/viewer/viewer.h"

void WaitSeconds(int n) {
    const std::time_t until = std::time(nullptr) + n;
    while (std::time(nullptr) < until) {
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
