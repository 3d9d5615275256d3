// hscomp: builds a screen library file from screen source files.
//
//   hscomp -o OUT.LBR SOURCE...     compile the sources into one library file
//   hscomp -l FILE.LBR              list the members of a library file
//
// Errors name the source file and line; no output file is written when there is any.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hs/libfile.h"
#include "platform/hs/source.h"

namespace {

// Reads in binary mode, so the bytes of a library arrive unchanged. An empty file succeeds with
// empty text, because only the state of `in` is tested: copying no characters sets the fail bit on
// `s`, not on `in`. `*text` is left alone if the file cannot be opened.
bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return !in.bad();
}

// The result becomes the exit code. The listing goes to standard output and errors to standard
// error, so the listing can be redirected by itself.
int List(const std::string& path) {
    std::string bytes;
    if (!ReadFile(path, &bytes)) {
        std::cerr << "hscomp: cannot read " << path << "\n";
        return 1;
    }
    hs::Library library;
    std::string error;
    if (!hs::ReadLibrary(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &library,
                         &error)) {
        std::cerr << "hscomp: " << path << ": " << error << "\n";
        return 1;
    }
    for (const hs::Screen& s : library.screens) {
        std::cout << s.name << (s.partial ? " partial" : " screen") << " " << s.rows << "x" << s.cols
                  << " at " << s.row << "," << s.col << ", " << s.fields.size() << " fields\n";
    }
    for (const hs::Icon& i : library.icons) {
        std::cout << i.name << " icon " << i.rows << "x" << i.cols << "\n";
    }
    for (const hs::Menu& m : library.menus) {
        std::cout << m.name << " menu, " << m.titles.size() << " titles\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "-l") {
        return List(args[1]);
    }
    // Wrong usage returns 2, while a failed read, compile or write returns 1, so a build script
    // can tell them apart.
    if (args.size() < 3 || args[0] != "-o") {
        std::cerr << "usage: hscomp -o OUT.LBR SOURCE... | hscomp -l FILE.LBR\n";
        return 2;
    }
    std::string outPath = args[1];
    hs::Library library;
    std::vector<hs::SourceError> errors;
    bool ok = true;
    // A bad source does not stop the loop, so one run reports the errors of all the sources. Each
    // one adds to the same `library` and `errors`.
    for (std::size_t i = 2; i < args.size(); ++i) {
        std::string text;
        if (!ReadFile(args[i], &text)) {
            std::cerr << args[i] << ": cannot read the source file\n";
            ok = false;
            continue;
        }
        // The call must stay to the left of `&&`. With `ok` first, short-circuiting would skip
        // every source after the first failure and lose its errors.
        ok = hs::CompileSource(text, args[i], &library, &errors) && ok;
    }
    // The whole library is checked only once every source has compiled; otherwise it would be
    // incomplete. Errors found here join the same list and are printed below.
    if (ok) {
        ok = hs::CheckLibrary(library, &errors);
    }
    for (const hs::SourceError& e : errors) {
        std::cerr << e.Text() << "\n";
    }
    if (!ok) {
        return 1;
    }
    std::vector<std::uint8_t> bytes = hs::WriteLibrary(library);
    // The bytes go to a temporary name first, OUT.LBR.tmp for OUT.LBR, so a failed write leaves an
    // existing library untouched. The inner block closes the stream before the rename.
    std::string temp = outPath + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::cerr << "hscomp: cannot write " << outPath << "\n";
            std::remove(temp.c_str());
            return 1;
        }
    }
    std::error_code ec;
    // The `error_code` form reports failure through `ec` instead of throwing, so the temporary
    // file can still be removed.
    std::filesystem::rename(temp, outPath, ec);
    if (ec) {
        std::cerr << "hscomp: cannot write " << outPath << ": " << ec.message() << "\n";
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
