// The viewer itself, headless, on a two-page 600-dpi document (the page of samples/fine600.pgl twice):
// a key script turns the page forward and back (Ctrl+Page Down, Ctrl+Page Up) and zooms in and out a
// step (grey + and -), and the host writes the time at which the viewer took each key
// (PAGELOT_KEY_TIMES). The time from one key to the next wait is what the viewer did with the key:
// turning a page loads and decodes the page's visible strips afresh; a zoom step redraws from strips in
// memory. Five runs; the shortest time of each kind of key counts, with its median beside it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/process.h"
#include "tests/support/config_record.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 5;
constexpr int kRounds = 6;  // of each pair of keys in a run

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The configuration record: version, printer 1 on port 1, the temporary directory.
std::string Config(const std::string& tempDir) {
    return testsupport::ConfigRecord(1, 1, tempDir);
}

}  // namespace

int main() {
    const fs::path build = benchproc::BuildDir();
    const fs::path page = build / "tools/samples/pages/fine-1.pbm";
    if (!fs::exists(build / "disk/PAGELOTD.EX_") || !fs::exists(page)) {
        std::cerr << "viewer_bench: build the viewer, its disk and the samples first\n";
        return 1;
    }
    std::string pattern = (fs::temp_directory_path() / "pagelot-viewer-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "viewer_bench: cannot make a temporary folder\n";
        return 1;
    }
    const fs::path machine = pattern;
    const fs::path c = machine / "C";
    fs::create_directories(c / "PAGELOT/TEMP");
    fs::create_directories(c / "DOCS");
    WriteText(machine / "machine.ini",
              "[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 20\n[drives]\nC = " + c.string() + "\n");
    fs::copy_file(build / "disk/PAGELOTD.EX_", c / "PAGELOT/PAGELOTD.EXE");
    fs::copy_file(build / "disk/PAGELOTD.LBR", c / "PAGELOT/PAGELOTD.LBR");
    fs::copy_file(build / "disk/PAGELOTD.MSG", c / "PAGELOT/PAGELOTD.MSG");
    WriteText(c / "PAGELOT/PAGELOTD.CFG", Config("C:\\PAGELOT\\TEMP"));
    const std::vector<std::string> env = {"PAGELOT_MACHINE=" + machine.string()};
    const auto packed =
        benchproc::Run({(build / "tools/pagelot/pagelot").string(), "pack", (c / "DOCS/FINE2.PGL").string(),
                        "--dpi", "600", page.string(), "--dpi", "600", page.string()},
                       env);
    std::string script;
    for (int i = 0; i < kRounds; ++i) {
        script += "key CPD\nkey CPU\n";
    }
    for (int i = 0; i < kRounds; ++i) {
        script += "key +++\nkey ---\n";
    }
    WriteText(machine / "keys", script);

    std::map<std::string, std::vector<double>> times;  // ms, by key
    const char* kNames[][2] = {{"CPD", "page turn forward (Ctrl+Page Down)"},
                               {"CPU", "page turn back (Ctrl+Page Up)"},
                               {"+++", "zoom in a step (grey +)"},
                               {"---", "zoom out a step (grey -)"}};
    for (int run = 0; run < kRuns && packed.status == 0; ++run) {
        const fs::path log = machine / "times";
        std::vector<std::string> runEnv = env;
        runEnv.insert(runEnv.end(), {"PAGELOT_HOST=headless", "PAGELOT_KEYS=" + (machine / "keys").string(),
                                     "PAGELOT_KEY_TIMES=" + log.string()});
        // The viewer runs from its own folder, as from the DOS prompt.
        const fs::path cwd = fs::current_path();
        fs::current_path(c / "PAGELOT");
        benchproc::Run({"./PAGELOTD.EXE", "C:\\DOCS\\FINE2.PGL"}, runEnv);
        fs::current_path(cwd);
        std::ifstream in(log);
        std::vector<std::pair<long long, std::string>> lines;
        long long us = 0;
        std::string what;
        while (in >> us >> what) {
            lines.emplace_back(us, what);
        }
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            times[lines[i].second].push_back(static_cast<double>(lines[i + 1].first - lines[i].first) /
                                             1000.0);
        }
    }
    bool any = false;
    for (const auto& [key, label] : kNames) {
        std::vector<double> t = times[key];
        if (t.empty()) {
            continue;
        }
        any = true;
        std::sort(t.begin(), t.end());
        std::printf("%-38s shortest %6.2f ms, median %6.2f ms, longest %6.2f ms (%s one 16 ms frame)\n",
                    label, t.front(), t[t.size() / 2], t.back(),
                    t[t.size() / 2] < 16.0 ? "under" : "NOT under");
    }
    if (!any) {
        std::cerr << "viewer_bench: the viewer took no key ("
                  << (packed.status == 0 ? "see its run" : "pack failed") << ")\n";
    }
    std::error_code ec;
    fs::remove_all(machine, ec);
    return any ? 0 : 1;
}
