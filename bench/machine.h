// The benchmarks' machine: the sample document (PAGELOT_BENCH_DOC, else the build's letter sample), a
// fresh folder in the temporary directory (TMPDIR) that holds the machine unless PAGELOT_MACHINE names
// one, the machine booted and the engine's swap file opened in that folder.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos/program.h"
#include "src/engine/kdxmem.h"

namespace benchmachine {

// "" when the machine is up, else what is missing. `tempDir` is the host folder made for the run,
// `docName` the sample document's DOS name, `docPath` (when given) its host path.
inline std::string Boot(std::string* tempDir, std::string* docName, std::string* docPath = nullptr) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    fs::path doc = std::getenv("PAGELOT_BENCH_DOC") != nullptr
                       ? fs::path(std::getenv("PAGELOT_BENCH_DOC"))
                       : exe.parent_path().parent_path() / "samples/letter.pgl";
    doc = fs::absolute(doc, ec);
    if (!fs::is_regular_file(doc)) {
        return "no sample document " + doc.string() +
               " (build the target `samples`, or set PAGELOT_BENCH_DOC)";
    }
    std::string pattern = (fs::temp_directory_path() / "pagelot-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return "cannot make a temporary directory";
    }
    *tempDir = pattern;
    fs::create_directories(*tempDir + "/machine");
    if (std::getenv("PAGELOT_MACHINE") == nullptr) {
        setenv("PAGELOT_MACHINE", (*tempDir + "/machine").c_str(), 1);
    }
    const std::string boot = dos::BootMachine(exe.string());
    if (!boot.empty()) {
        return boot;
    }
    *docName = dos::DosNameOf(doc.string());
    if (docPath != nullptr) {
        *docPath = doc.string();
    }
    if (docName->empty() || KDXMEM_OpenSwapFile(dos::DosNameOf(*tempDir).c_str()) != 1) {
        return "the document or the temporary directory has no DOS name";
    }
    return "";
}

}  // namespace benchmachine
