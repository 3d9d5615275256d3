/*
 * Turns the path in a request into a checked file on the host, and makes the short strings that
 * stand for files and secrets. Locate judges the text of the path first (400), then lets the file
 * system resolve it (404), so a file outside the archive gets the same answer as one that does not
 * exist. VersionOf works on what Locate filled in. The functions share no state and may be called
 * in any order.
 */
#include "tools/serve/archive.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace pagelot::serve {

namespace {

// The start value is a parameter so that KeyName can run the same hash twice over one text and get
// two different halves.
std::uint64_t Fnv1a(const std::string& text, std::uint64_t hash) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

Located Refuse(int status, std::string problem) {
    Located l;
    l.status = status;
    l.problem = std::move(problem);
    return l;
}

}  // namespace

Located Locate(const std::string& root, const std::string& relative) {
    if (relative.empty()) {
        return Refuse(400, "no path given");
    }
    if (relative.size() > 4096) {
        return Refuse(400, "the path is too long");
    }
    for (unsigned char c : relative) {
        if (c < 0x20 || c == 0x7F) {
            return Refuse(400, "the path holds a control character");
        }
    }
    if (relative.front() == '/') {
        return Refuse(400, "the path must be relative to the archive");
    }
    // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2,
    // the size, and finds an empty part.
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return Refuse(400, "the path may not hold empty, \".\" or \"..\" parts");
        }
        start = end + 1;
    }
    // The real path, links followed: it must still lie inside the archive.
    std::unique_ptr<char, decltype(&std::free)> real(realpath((root + "/" + relative).c_str(), nullptr), &std::free);
    if (!real) {
        return Refuse(404, "no such document");
    }
    const std::string host = real.get();
    // The '/' after the prefix matters: with the root "/srv/docs", the file "/srv/docs-old/x"
    // matches all nine characters of the root but has '-' next, and is refused.
    if (host.size() <= root.size() + 1 || host.compare(0, root.size(), root) != 0 || host[root.size()] != '/') {
        return Refuse(404, "no such document");
    }
    struct stat st {};
    if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Refuse(404, "no such document");
    }
    Located l;
    l.host = host;
    l.bytes = static_cast<std::uint64_t>(st.st_size);
    l.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    l.inode = st.st_ino;
    return l;
}

// The inode tells apart a file put in the place of another with the same size and time. 120 bytes
// changed at 5 ns with inode 42 give "120-5-42".
std::string VersionOf(const Located& file) {
    if (file.host.empty()) {
        return "";
    }
    return std::to_string(file.bytes) + "-" + std::to_string(file.modifiedNs) + "-" + std::to_string(file.inode);
}

std::string KeyName(const std::string& key) {
    // Two numbers of 16 digits, padded with zeros, and the closing NUL.
    char name[33];
    std::snprintf(name, sizeof name, "%016llx%016llx",
                  static_cast<unsigned long long>(Fnv1a(key, 0xcbf29ce484222325ULL)),
                  static_cast<unsigned long long>(Fnv1a(key, 0x84222325cbf29ce4ULL)));
    return name;
}

std::string ReadToken(const std::string& path, std::string* problem) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        *problem = "cannot read the token file " + path;
        return "";
    }
    const std::size_t first = line.find_first_not_of(" \t\r");
    // The '\r' is trimmed too, so a file with Windows line ends gives the same token.
    const std::size_t last = line.find_last_not_of(" \t\r");
    const std::string token = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    bool hex = true;
    for (unsigned char c : token) {
        const bool isHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        const bool isBase64 = isHex || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '-' || c == '_';
        if (!isBase64) {
            *problem = "the token may hold only letters, digits, '-' and '_'";
            return "";
        }
        hex = hex && isHex;
    }
    // A hex digit carries 4 bits (32 make 128), a base-64 character 6 (22 make 132). A token of
    // hex digits alone is held to the longer limit, and an empty one counts as hex and is refused.
    if (token.size() < (hex ? 32u : 22u)) {
        *problem = "the token is too short: it needs at least 128 bits (32 hex digits, or 22 base-64 characters)";
        return "";
    }
    return token;
}

bool SameToken(const std::string& a, const std::string& b) {
    unsigned difference = a.size() == b.size() ? 0 : 1;
    // The loop runs over the whole of a without an early exit, taking 0 where b has ended; a
    // difference in length is already noted above.
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    }
    return difference == 0;
}

}  // namespace pagelot::serve
