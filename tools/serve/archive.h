// What `pagelot serve` may reach in its archive folder, and the names it gives to what it keeps in its
// cache: the rules that keep every request inside the folder, the secret that guards the server on a
// network, and the keys of cached pictures.
#pragma once

#include <cstdint>
#include <string>

namespace pagelot::serve {

// A document of the archive as a request names it.
struct Located {
    std::string host;      // the file's real path on the host; "" when it is not reachable
    int status = 200;      // 400 a malformed path, 404 nothing there (or outside the archive)
    std::string problem;   // why not, in a few words
    std::uint64_t bytes = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t inode = 0;
};

// Resolves `relative` (a path inside the archive, '/' between its parts) against `root` (the archive
// folder's real path). Refused: empty or absolute paths, "." and ".." parts, empty parts, NUL and other
// control characters, and whatever the path leads to (through symbolic links too) outside root or
// that is not a regular file.
Located Locate(const std::string& root, const std::string& relative);

// The file's size and modification time, as the version that cache keys and addresses carry ("" when
// the file is gone).
std::string VersionOf(const Located& file);

// A name of 32 hex digits for the text `key` (two 64-bit FNV-1a hashes), for cache files and ETags.
std::string KeyName(const std::string& key);

// Reads the server's secret from `path`: its first line, without surrounding blanks. "" and *problem
// when the file cannot be read or the secret is too weak (fewer than 128 bits: at least 32 hex digits,
// or 22 characters of the URL-safe base-64 alphabet; nothing else).
std::string ReadToken(const std::string& path, std::string* problem);

// Compares two secrets in a time that does not depend on where they differ.
bool SameToken(const std::string& a, const std::string& b);

}  // namespace pagelot::serve
