// Runs of the real installer from the installation disk on stand-in PCs, headless and driven by key
// scripts: the three ways of installing, a reinstallation, the clean-ups after a failure, and the
// installed viewer started afterwards. Each run is checked by its exit status, the files it left,
// the trace of its screen commands and, where a person would look, a PNG in test-output/install.
#include <gtest/gtest.h>

#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "src/config/findenv.h"
#include "tests/support/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

// Both folders come from build definitions. The machines' A: drives hold hard links to the files
// in kDisk, so writing into a file through a link would change the bytes every other test compares
// with; a test may remove a link but must not rewrite it.
const fs::path kDisk = PAGELOT_DISK_DIR;
const fs::path kSamples = PAGELOT_SAMPLES_DIR;

using testsupport::Slurp;

using testsupport::Write;

// Every file below a folder with its bytes, to compare a folder before and after a run.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    // Keys are paths relative to the folder, so two snapshots of the same folder compare with a
    // plain ==. Directories are entered as "<dir>", which makes an empty directory that was left
    // behind or lost show up as a difference.
    std::map<std::string, std::string> files;
    // A folder that does not exist gives an empty map, because recursive_directory_iterator would
    // throw on it.
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        files[name] = e.is_directory() ? "<dir>" : Slurp(e.path());
    }
    return files;
}

// The names come out in the map's byte order, so the lists they are compared with have to be
// sorted the same way: "INSTALL.EXE" before "NPAGELOT.EXE" before "PAGELOTD.LBR".
std::vector<std::string> Names(const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        names.push_back(name);
    }
    return names;
}

// The status starts at -1, which none of the checks below expects, so a default-made value cannot
// pass for a finished run. The trace is the text of the screen command log of that one run.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string trace;
};

// The log shows a command's closing byte as "<01>". Including it in the search ties the match to
// the end of the command: "DISPLAY,DIRNAME=C:\PL" does not match a command that goes on with
// "\TEMP". Commands sent with a suffix such as "/RC" must be given with it. Where the text goes on
// after the part of interest, the tests search the trace directly.
bool Has(const ProgramRun& run, const std::string& command) {
    return run.trace.find(command + "<01>") != std::string::npos;
}

// The key lines that replace the offered directory by another one and confirm it.
std::vector<std::string> TypeDirectory(const std::string& dir) {
    // Twelve backspaces are more than the longest directory typed in these tests needs
    // ("c:\work\pl" has 10 characters), so the field is empty before the text arrives. A test that
    // types a longer one and then replaces it needs a larger count.
    std::vector<std::string> keys(12, "key BKS");
    keys.push_back("text " + dir);
    keys.push_back("key RET");
    return keys;
}

// Lets a script mix single key lines with the lists that TypeDirectory returns; the parts keep
// their order, which is the order the keys are played in.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The configuration record's fields.
struct Config {
    std::string version;
    int printer = -1;
    int port = -1;
    std::string dir;
};
// Reads the record by fixed offsets: a zero-ended text at 0, two little-endian words at 20 and 22,
// and a zero-ended directory at 37. Bytes 02 00 at offset 20 give printer 2.
Config ReadConfig(const fs::path& path) {
    const std::string bytes = Slurp(path);
    Config c;
    // The size is checked first because the indexing below relies on it. ADD_FAILURE is used since
    // a function that returns a value cannot hold an ASSERT; the caller then gets the -1 defaults
    // and its own checks fail as well.
    if (bytes.size() != 293) {
        ADD_FAILURE() << path << " holds " << bytes.size() << " bytes";
        return c;
    }
    c.version = bytes.substr(0, bytes.find('\0'));
    // The casts keep bytes from 0x80 up from being sign-extended, and << binds tighter than |, so
    // the second byte is shifted before the two are joined.
    c.printer = static_cast<unsigned char>(bytes[20]) | static_cast<unsigned char>(bytes[21]) << 8;
    c.port = static_cast<unsigned char>(bytes[22]) | static_cast<unsigned char>(bytes[23]) << 8;
    // The count is the distance from offset 37 to the zero: for "C:\PL\TEMP" the zero is at 47,
    // which gives 10 characters.
    c.dir = bytes.substr(37, bytes.find('\0', 37) - 37);
    return c;
}

// A share of the capture's pixels that are white: a page on the screen, not the empty background.
double WhiteShare(const fs::path& png) {
    png_image image{};
    // libpng's simplified reader requires the rest of the structure to be zero and the version set
    // before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) {
        ADD_FAILURE() << "cannot read " << png;
        return 0;
    }
    // The format is chosen between the two read calls: it makes libpng deliver three bytes per
    // pixel whatever the file holds, and PNG_IMAGE_SIZE depends on it for the size of the buffer.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
    std::size_t white = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        // The comparison yields 0 or 1, so the sum is the number of white pixels.
        white += rgb[i] == 255 && rgb[i + 1] == 255 && rgb[i + 2] == 255;
    }
    return static_cast<double>(white) / static_cast<double>(rgb.size() / 3);
}

// A stand-in PC with the installation disk in drive A: (its files linked from the build's disk, so
// that a test may take one away) and TEMP=C:\TEMP.
class InstallMachine {
  public:
    // A test that makes more than one machine passes different names, as the loops and the second
    // machines below do.
    explicit InstallMachine(const std::string& name = "") : machine_(name) {
        fs::create_directories(DiskDir());
        for (const auto& e : fs::directory_iterator(kDisk)) {
            // A hard link cannot cross file systems or point to a directory, so the machine's
            // folder must be on the same file system as kDisk, and kDisk must hold plain files. An
            // existing target makes the call throw.
            fs::create_hard_link(e.path(), DiskDir() / e.path().filename());
        }
        machine_.addDrive('A', DiskDir().string());
        // Made here so that the "snap" lines of the key scripts have a folder to write their
        // pictures into.
        fs::create_directories(Out());
    }

    testsupport::TempMachine& Machine() { return machine_; }
    fs::path Root() const { return machine_.path(); }
    fs::path DiskDir() const { return Root() / "DISK"; }
    fs::path Host(const std::string& dos) const { return machine_.hostPath(dos); }
    fs::path Out() const { return fs::path(testsupport::TestOutputFolder()) / "install"; }

    // Runs a program of the machine (its DOS path) headless with the key script; `cwd` is the DOS
    // directory it starts in.
    ProgramRun Start(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& keys,
                     const std::map<std::string, std::string>& moreEnv = {},
                     const std::string& cwd = "A:\\") const {
        const fs::path script = Root() / "keys.txt";
        const fs::path trace = Root() / "hs.log";
        std::string lines;
        for (const auto& k : keys) {
            lines += k + "\n";
        }
        Write(script, lines);
        // The log of an earlier run on this machine is removed first, so a program that sends no
        // screen command cannot be credited with the commands of the run before it.
        fs::remove(trace);
        auto env = machine_.env();
        env["PAGELOT_HOST"] = "headless";
        env["PAGELOT_KEYS"] = script.string();
        env["PAGELOT_CAPTURE"] = (Root() / "capture.png").string();
        env["PAGELOT_HSLOG"] = trace.string();
        env["TEMP"] = "C:\\TEMP";
        // The extra variables go in last and therefore win over the ones set above: {"TEMP", ""}
        // replaces C:\TEMP by an empty value.
        for (const auto& [k, v] : moreEnv) {
            env[k] = v;
        }
        const testsupport::RunResult r =
            testsupport::RunProgram(Host(program).string(), args, env, std::nullopt, 60, Host(cwd).string());
        // EXPECT rather than ASSERT, because the function returns a value. A run that was stopped
        // by the time limit is still returned, and the caller's checks then report its output and
        // trace.
        EXPECT_FALSE(r.timedOut) << program << " did not end";
        return {r.status, r.out, r.err, Slurp(trace)};
    }

    ProgramRun Install(const std::vector<std::string>& args, const std::vector<std::string>& keys,
                       const std::map<std::string, std::string>& moreEnv = {}) const {
        return Start("A:\\INSTALL.EXE", args, keys, moreEnv);
    }

    // Starts INSTALL.EXE headless as Install does, without waiting for it: its process id.
    pid_t StartInstall(const std::vector<std::string>& keys) const {
        std::string lines;
        for (const auto& k : keys) {
            lines += k + "\n";
        }
        Write(Root() / "keys.txt", lines);
        auto env = machine_.env();
        env["PAGELOT_HOST"] = "headless";
        env["PAGELOT_KEYS"] = (Root() / "keys.txt").string();
        env["PAGELOT_HSLOG"] = (Root() / "hs.log").string();
        env["TEMP"] = "C:\\TEMP";
        std::vector<std::string> texts;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (env.count(text.substr(0, text.find('='))) == 0) {
                texts.push_back(text);
            }
        }
        for (const auto& [k, v] : env) {
            texts.push_back(k + "=" + v);
        }
        std::vector<char*> envp;
        for (std::string& t : texts) {
            envp.push_back(t.data());
        }
        envp.push_back(nullptr);
        std::string exe = Host("A:\\INSTALL.EXE").string();
        char* argv[] = {exe.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, Host("A:\\").c_str());
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // A single-user installation into C:\PL, as a user who takes every offer.
    void InstallSingleUser() const {
        // One Return for the first screen, one for the offered directory and one for the final
        // screen. The ASSERT leaves only this helper; the calling test goes on after a failure.
        const ProgramRun r = Install({}, {"key RET", "key RET", "key RET"});
        ASSERT_EQ(r.status, 0) << r.err << r.trace;
    }

  private:
    testsupport::TempMachine machine_;
};

// In sorted order, as Names returns them. TEMP is the directory the installer makes for the
// viewer, the one the configuration record names.
const std::vector<std::string> kSingleUserFiles = {"PAGELOTD.CFG", "PAGELOTD.EXE", "PAGELOTD.LBR",
                                                   "PAGELOTD.MSG", "README.TXT",   "TEMP"};

// Each "snap" stands before the key that leaves its screen, so the picture shows the screen while
// it waits. Snap lines consume no input: the run still has the three Returns of a plain
// installation.
TEST(Install, SingleUserInstallsIntoCPlAndTheInstalledViewerShowsADocument) {
    InstallMachine m;
    const fs::path shots = m.Out();
    const ProgramRun r = m.Install({}, {"snap " + (shots / "singleuser-first.png").string(), "key RET",
                                        "snap " + (shots / "singleuser-dirname.png").string(), "key RET",
                                        "snap " + (shots / "singleuser-final.png").string(), "key RET"});
    ASSERT_EQ(r.status, 0) << r.err << r.trace;
    EXPECT_TRUE(Has(r, "OPEN,SINGUSER.AID"));
    EXPECT_TRUE(Has(r, "DISPLAY,VERS_A=1.0a"));
    EXPECT_TRUE(Has(r, "DISPLAY,DIRNAME=C:\\PL")) << "the drive of TEMP is offered";
    EXPECT_TRUE(Has(r, "DISPLAY,FILE_NAME=PAGELOTD.EXE")) << "PAGELOTD.EX_ is shown as PAGELOTD.EXE";
    // 55 blocks is the bar of a finished copy, so finding it shows that the progress display
    // reached its end and not just that it was started.
    EXPECT_TRUE(Has(r, "DISPLAY,SHOW_PROGR=" + std::string(55, '\xDB')));
    EXPECT_TRUE(Has(r, "OPEN,SINGUSR2.AID"));
    EXPECT_TRUE(Has(r, "DISPLAY,DIR_NAME=C:\\PL"));

    const fs::path pl = m.Host("C:\\PL");
    const auto files = Contents(pl);
    EXPECT_EQ(Names(files), kSingleUserFiles);
    // The viewer lies on the disk as PAGELOTD.EX_ and is installed under another name with the
    // same bytes.
    EXPECT_EQ(files.at("PAGELOTD.EXE"), Slurp(kDisk / "PAGELOTD.EX_"));
    for (const char* name : {"PAGELOTD.LBR", "PAGELOTD.MSG", "README.TXT"}) {
        EXPECT_EQ(files.at(name), Slurp(kDisk / name)) << name;
    }
    EXPECT_TRUE(fs::status(pl / "PAGELOTD.EXE").permissions() != fs::perms::none);
    const Config c = ReadConfig(pl / "PAGELOTD.CFG");
    EXPECT_EQ(c.version, "1.0a");
    EXPECT_EQ(c.printer, 2);
    EXPECT_EQ(c.port, 1);
    EXPECT_EQ(c.dir, "C:\\PL\\TEMP");

    // The installed viewer starts and shows a document.
    fs::create_directories(m.Host("C:\\DOCS"));
    fs::copy_file(kSamples / "letter.pgl", m.Host("C:\\DOCS\\LETTER.PGL"));
    // The key script holds a picture and no key that would leave the viewer; such a run is
    // expected to end with status 99, here and in the network viewer's tests.
    const ProgramRun v = m.Start("C:\\PL\\PAGELOTD.EXE", {"C:\\DOCS\\LETTER.PGL"},
                                 {"snap " + (shots / "singleuser-viewer.png").string()}, {}, "C:\\PL");
    EXPECT_EQ(v.status, 99) << v.out << v.err;
    EXPECT_GT(WhiteShare(shots / "singleuser-viewer.png"), 0.3) << "the page is on the screen";
}

// Makes the earlier installation recognisable first, with its own printer, port and viewer bytes,
// then runs the installer twice: once abandoned at the question and once carried through. The
// second run starts from the state the first must have left unchanged.
TEST(Install, ReinstallationKeepsTheEarlierSettingsAndAsksFirst) {
    InstallMachine m;
    m.InstallSingleUser();
    const fs::path pl = m.Host("C:\\PL");
    // The user chose another printer and port; a README of his own is kept beside.
    std::string cfg = Slurp(pl / "PAGELOTD.CFG");
    // Offsets 20 and 22 are the low bytes of the printer and the port that ReadConfig decodes, so
    // the record now says 7 and 3 in place of the 2 and 1 of a new installation.
    cfg[20] = 7;
    cfg[22] = 3;
    Write(pl / "PAGELOTD.CFG", cfg);
    Write(pl / "NOTES.TXT", "mine");
    // Bytes that differ from the disk's viewer, so the later check can tell a replaced file from
    // one that was left alone.
    Write(pl / "PAGELOTD.EXE", "the old viewer");
    const auto before = Contents(pl);

    // Cancel on the question: asked again, Escape leaves; nothing is touched.
    ProgramRun r =
        m.Install({}, {"key RET", "key RET", "snap " + (m.Out() / "reinstall-dirfound.png").string(),
                       "key ESC", "key ESC"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Has(r, "OPEN,DIRFOUND.AID"));
    EXPECT_EQ(Contents(pl), before);

    // Continue: the new files, the earlier configuration, no backups left.
    r = m.Install({}, {"key RET", "key RET", "key RET", "key RET"});
    ASSERT_EQ(r.status, 0) << r.trace;
    const auto after = Contents(pl);
    auto expected = kSingleUserFiles;
    // Inserted at the front because 'N' sorts before 'P'; anywhere else the comparison with the
    // sorted names would fail.
    expected.insert(expected.begin() + 0, "NOTES.TXT");
    EXPECT_EQ(Names(after), expected);
    // The whole record is compared, so the changed printer and port must survive together with
    // everything else in it.
    EXPECT_EQ(after.at("PAGELOTD.CFG"), cfg);
    EXPECT_EQ(after.at("PAGELOTD.EXE"), Slurp(kDisk / "PAGELOTD.EX_"));
    EXPECT_EQ(after.at("NOTES.TXT"), "mine");
}

// A small stand-in for the viewer on the test's disk (three whole copy blocks and a part of a
// fourth), so that the sweep can stop the drive after every single access of an installation.
// The installer itself must stay real (the network user runs the shared copy).
void UseSmallViewer(const InstallMachine& m) {
    fs::remove(m.DiskDir() / "PAGELOTD.EX_");
    Write(m.DiskDir() / "PAGELOTD.EX_", std::string(3 * 4096 + 100, 'V'));
}

// Puts a folder back as a snapshot had it (a file that holds its bytes already is not written again:
// the sweeps put back megabytes a run).
void PutBack(const fs::path& folder, const std::map<std::string, std::string>& snapshot) {
    const auto now = Contents(folder);
    for (const auto& [name, bytes] : now) {
        const auto was = snapshot.find(name);
        if (was == snapshot.end() || (was->second == "<dir>") != (bytes == "<dir>")) {
            fs::remove_all(folder / name);
        }
    }
    fs::create_directories(folder);
    for (const auto& [name, bytes] : snapshot) {
        const auto is = now.find(name);
        if (bytes == "<dir>") {
            fs::create_directories(folder / name);
        } else if (is == now.end() || is->second != bytes) {
            Write(folder / name, bytes);
        }
    }
}

TEST(Install, ADirectoryOfForeignFilesIsUsedWithoutAQuestion) {
    InstallMachine m;
    Write(m.Host("C:\\PL\\LETTER.DOC"), "x");
    const ProgramRun r = m.Install({}, {"key RET", "key RET", "key RET"});
    ASSERT_EQ(r.status, 0) << r.trace;
    EXPECT_FALSE(Has(r, "OPEN,DIRFOUND.AID"));
    EXPECT_EQ(Slurp(m.Host("C:\\PL\\LETTER.DOC")), "x");
    EXPECT_TRUE(fs::exists(m.Host("C:\\PL\\PAGELOTD.EXE")));

    // A failure after TEMP was made there leaves the directory as it was: the foreign file, and no
    // TEMP. The disk is full just before the configuration's last byte: the most bytes the disk may
    // take for a run that fails, found by halving.
    InstallMachine n("Install.ForeignFilesFailure");
    UseSmallViewer(n);
    Write(n.Host("C:\\PL\\LETTER.DOC"), "x");
    const std::string ini = Slurp(n.Root() / "machine.ini");
    const auto before = Contents(n.Host("C:\\"));
    auto installWith = [&](long free) {
        PutBack(n.Host("C:\\"), before);
        Write(n.Root() / "machine.ini", ini + "[drive C]\nfree = " + std::to_string(free) + "\n");
        return n.Install({}, {"key RET", "key RET", "key RET", "key RET"});
    };
    long fails = 0;
    long installs = 1 << 26;
    ASSERT_EQ(installWith(installs).status, 0);
    while (installs - fails > 1) {
        const long k = (fails + installs) / 2;
        (installWith(k).status == 0 ? installs : fails) = k;
    }
    const ProgramRun f = installWith(fails);
    EXPECT_EQ(f.status, 3) << f.trace;
    EXPECT_NE(f.trace.find("DISPLAY,ERROR_TXT,1=A file cannot be written."), std::string::npos);
    EXPECT_EQ(Contents(n.Host("C:\\PL")), (std::map<std::string, std::string>{{"LETTER.DOC", "x"}}));
}


// Failures from the copy on: the earlier installation comes back byte for byte, and a directory
// made by the run is removed again.
struct CopyFault {
    const char* name;
    std::string driveOptions;              // of drive C:
    std::vector<std::string> midCopy;      // keys after the directory is settled
    int message;                           // the box shown, 0 for none
    std::vector<std::string> faults = {};  // [faults] of machine.ini
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CopyFault. Without it a failing case would be printed as raw bytes.
void PrintTo(const CopyFault& c, std::ostream* os) {
    *os << c.name;
}

class CopyFaultTest : public ::testing::TestWithParam<CopyFault> {};

// Installs under a fault and requires all of C: to be as it was. Comparing the whole drive and not
// just C:\PL covers both passes: restored files in the one, and in the other the removal of the
// directory the run had made.
TEST_P(CopyFaultTest, RestoresTheEarlierInstallationOrRemovesTheNewDirectory) {
    const CopyFault& c = GetParam();
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "over an earlier installation" : "into a new directory");
        // The fault and the pass are both part of the name, so each of the machines has a folder
        // of its own, for example "Install.FullDiskEarlier" and "Install.FullDiskNew".
        InstallMachine m(std::string("Install.") + c.name + (earlier ? "Earlier" : "New"));
        if (earlier) {
            m.InstallSingleUser();
            // Different bytes from the disk's viewer: if the new file stayed behind instead of the
            // old one coming back, the comparison would show it.
            Write(m.Host("C:\\PL\\PAGELOTD.EXE"), "the old viewer");
        }
        const fs::path c_root = m.Host("C:\\");
        // The drive gets its options after the earlier installation was made. With free=200000 set
        // from the start, that first installation would not fit either, and there would be nothing
        // to restore.
        m.Machine().addDrive('C', c_root.string(), c.driveOptions);
        if (!c.faults.empty()) {
            m.Machine().addIniLines("faults", c.faults);
        }
        const auto before = Contents(m.Host("C:\\"));
        std::vector<std::string> keys = {"key RET", "key RET"};
        if (earlier) {
            keys.push_back("key RET");  // the earlier installation is replaced
        }
        keys.insert(keys.end(), c.midCopy.begin(), c.midCopy.end());
        const ProgramRun r = m.Install({}, keys);
        EXPECT_EQ(r.status, 3) << r.err;
        // The number serves as a yes or no here: any value but 0 requires the INSFATAL.AID box,
        // whose text is not compared.
        if (c.message != 0) {
            EXPECT_NE(r.trace.find("OPEN,INSFATAL.AID"), std::string::npos);
        }
        EXPECT_EQ(Contents(m.Host("C:\\")), before) << r.trace;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Copy, CopyFaultTest,
    ::testing::Values(
        // The viewer is far larger than what the disk still takes.
        CopyFault{"FullDisk", "free=200000", {"key RET"}, 210},
        // A sector of the viewer on the installation disk cannot be read in the middle of its copy.
        CopyFault{"UnreadableDisk", "", {"key RET"}, 1, {"read error = A:\\PAGELOTD.EX_ 100000"}},
        // A key during the copy, then Stop.
        CopyFault{
            "Cancel",
            "",
            {"poll ESC",
             "snap " + (fs::path(testsupport::TestOutputFolder()) / "install" / "copy-stop.png").string(),
             "key ESC"},
            0}),
    [](const ::testing::TestParamInfo<CopyFault>& p) { return std::string(p.param.name); });

// A signal from outside while the viewer is being copied (the run held still, its copy seen to be
// part way, the signal sent, the run let go): a cancel, as Escape and Stop would be: the earlier
// installation back byte for byte, status 3.
TEST(Install, ASignalDuringTheCopyCancelsAndBringsTheEarlierInstallationBack) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        InstallMachine m("Install.Signal" + std::to_string(signal));
        m.InstallSingleUser();
        Write(m.Host("C:\\PL\\PAGELOTD.EXE"), "the old viewer");
        const auto before = Contents(m.Host("C:\\"));
        const fs::path copy = m.Host("C:\\PL\\PAGELOTD.EX_");
        const auto full = fs::file_size(kDisk / "PAGELOTD.EX_");
        bool partWay = false;
        int status = -1;
        for (int attempt = 0; attempt < 5 && !partWay; ++attempt) {
            const pid_t pid = m.StartInstall({"key RET", "key RET", "key RET", "key RET", "key RET"});
            ASSERT_GT(pid, 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::error_code error;
            while (std::chrono::steady_clock::now() < deadline &&
                   !(fs::exists(copy, error) && fs::file_size(copy, error) >= 4096)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            kill(pid, SIGSTOP);
            partWay = fs::exists(copy, error) && fs::file_size(copy, error) < full;
            kill(pid, signal);
            kill(pid, SIGCONT);
            int wstatus = 0;
            waitpid(pid, &wstatus, 0);
            status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
            if (!partWay) {
                PutBack(m.Host("C:\\"), before);  // too late: the copy was done; again
            }
        }
        ASSERT_TRUE(partWay) << "the copy was never caught part way";
        EXPECT_EQ(status, 3);
        EXPECT_EQ(Contents(m.Host("C:\\")), before);
    }
}

// The installation disk stops answering after so many accesses, from the first one on to after the
// last: the run ends with 3 and C: as it was, or, once the disk answered long enough, with a whole
// installation.
TEST(Install, AnInstallationDiskThatStopsAnsweringLeavesCAsItWasOrInstallsWhole) {
    // Collects the ends that were reached, so that the last check can tell whether the list of
    // access counts still spans both outcomes.
    std::set<int> statuses;
    // The counts double from 5 on, which puts the stop into different stages of the run without
    // trying every access. 100000 stands for a disk that lasts to the end.
    for (const int accesses : {0, 5, 10, 20, 40, 80, 160, 320, 100000}) {
        SCOPED_TRACE("the disk stops after " + std::to_string(accesses) + " accesses");
        InstallMachine m("Install.DiskStops" + std::to_string(accesses));
        m.Machine().addIniLines("drive A", {"stop after = " + std::to_string(accesses)});
        const auto before = Contents(m.Host("C:\\"));
        const ProgramRun r =
            m.Install({}, {"key RET", "key RET", "key RET", "key RET", "key RET", "key RET"});
        statuses.insert(r.status);
        if (r.status == 0) {
            for (const std::string& f : kSingleUserFiles) {
                EXPECT_TRUE(fs::exists(m.Host("C:\\PL\\" + f))) << f;
            }
            // EXPECT_TRUE on the comparison keeps a failure from printing both program files into
            // the test log.
            EXPECT_TRUE(Slurp(m.Host("C:\\PL\\PAGELOTD.EXE")) == Slurp(m.DiskDir() / "PAGELOTD.EX_"));
        } else {
            EXPECT_EQ(r.status, 3) << r.err << r.trace;
            EXPECT_EQ(Contents(m.Host("C:\\")), before) << r.trace;
        }
    }
    // Without this the test could pass with one branch never taken, for instance if the installer
    // came to need more accesses than the largest count.
    EXPECT_EQ(statuses, (std::set<int>{0, 3})) << "both ends were reached";
}

TEST(Install, AReadOnlyFileOfTheEarlierInstallationIsReportedAndNothingIsRenamed) {
    InstallMachine m;
    m.InstallSingleUser();
    const fs::path exe = m.Host("C:\\PL\\PAGELOTD.EXE");
    // Taking away the three write bits makes the installed file read-only for the installer as
    // well. The file is a copy in C:\PL and not a link, so the build's disk keeps its permissions.
    fs::permissions(exe, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const auto before = Contents(m.Host("C:\\PL"));
    const ProgramRun r = m.Install(
        {}, {"key RET", "key RET", "snap " + (m.Out() / "readonly-212.png").string(), "key RET", "key ESC"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.trace.find("OPEN,INSERROR.AID"), std::string::npos);
    EXPECT_NE(r.trace.find("earlier installation"), std::string::npos) << "message 212";
    // The check of the files comes before the question about replacing them, so the user is not
    // asked to confirm something that cannot be done.
    EXPECT_FALSE(Has(r, "OPEN,DIRFOUND.AID"));
    EXPECT_EQ(Contents(m.Host("C:\\PL")), before);
}

TEST(Install, TypedDirectoriesThatAreNoInstallationDirectoryAreAskedAgain) {
    InstallMachine m;
    Write(m.Host("C:\\WORK"), "a file where a directory would be");
    const ProgramRun r = m.Install({}, Join({{"key RET"},
                                             TypeDirectory("PL"),
                                             {"key RET"},
                                             TypeDirectory("C:\\"),
                                             {"key RET"},
                                             TypeDirectory("C:PL"),
                                             {"key RET"},
                                             TypeDirectory("c:\\work\\pl"),
                                             {"key RET"},
                                             TypeDirectory("c:\\new"),
                                             {"key RET"}}));
    ASSERT_EQ(r.status, 0) << r.trace;
    // 201 (no drive), 202 (the root), 213 (not from the root), 205 (a file where a directory would be).
    EXPECT_NE(r.trace.find("DISPLAY,ERROR_TXT,1=Please give the directory with its"), std::string::npos);
    EXPECT_NE(r.trace.find("DISPLAY,ERROR_TXT,1=Please give a directory below the"), std::string::npos);
    EXPECT_NE(r.trace.find("DISPLAY,ERROR_TXT,1=The directory must start at the root,"), std::string::npos);
    EXPECT_NE(r.trace.find("DISPLAY,ERROR_TXT,1=The directory could not be created."), std::string::npos);
    EXPECT_TRUE(fs::exists(m.Host("C:\\NEW\\PAGELOTD.EXE"))) << "a drive letter typed in lower case";
    EXPECT_EQ(ReadConfig(m.Host("C:\\NEW\\PAGELOTD.CFG")).dir, "C:\\new\\TEMP");
}

// A directory asked again comes back as it was typed: only the backslash the installer appended
// is taken off, never the user's own ("C:\" stays "C:\", not "C:").
TEST(Install, ADirectoryAskedAgainKeepsTheBackslashTheUserTyped) {
    InstallMachine m;
    const ProgramRun r = m.Install(
        {}, Join({{"key RET"}, TypeDirectory("C:\\"), {"key RET"}, TypeDirectory("c:\\new"), {"key RET"}}));
    ASSERT_EQ(r.status, 0) << r.trace;
    const auto report = r.trace.find("DISPLAY,ERROR_TXT,1=Please give a directory below the");
    ASSERT_NE(report, std::string::npos) << r.trace;
    const auto again = r.trace.find("DISPLAY,DIRNAME=", report);
    ASSERT_NE(again, std::string::npos) << r.trace;
    EXPECT_EQ(r.trace.substr(again, 20), "DISPLAY,DIRNAME=C:\\<");
}

// All cases share one machine, which works because none of them may install anything: C:\PL has to
// be missing after every run.
TEST(Install, StartFailuresEndWithThreeAndInstallNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string printed;  // a part of standard output
        std::string traced;   // a part of the screen trace
    };
    const std::vector<Case> cases = {
        {"no TEMP", {}, {{"TEMP", ""}, {"TMP", ""}}, "    SET TEMP=C:\\TEMP\n", ""},
        {"bad letter", {"-X"}, {}, "", "DISPLAY,ERROR_TXT,1=The command line is not understood."},
        {"third character", {"-NN"}, {}, "", "DISPLAY,ERROR_TXT,1=The command line is not understood."},
        {"no dash", {"N"}, {}, "", "DISPLAY,ERROR_TXT,1=The command line is not understood."},
        {"two arguments", {"-N", "-L"}, {}, "", "DISPLAY,ERROR_TXT,1=The command line is not understood."},
    };
    InstallMachine m;
    // The machine's own environment has no TEMP either.
    const fs::path ini = m.Root() / "machine.ini";
    std::string text = Slurp(ini);
    // The line is 15 characters long with its line break: 7 for "TEMP = ", 7 for "C:\TEMP" and 1
    // for the end. If machine.ini did not hold it exactly like this, find would return npos and
    // erase would throw.
    text.erase(text.find("TEMP = C:\\TEMP\n"), 15);
    Write(ini, text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases without variables of their own still get TEMP=C:\TEMP from Start, so they fail
        // for their arguments and not for the missing directory.
        const ProgramRun r = m.Install(c.args, {"key RET", "key RET"}, c.env);
        EXPECT_EQ(r.status, 3) << r.err;
        // An empty string is found at position 0 of any text, so a case that leaves "printed" or
        // "traced" empty has no requirement there.
        EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
        EXPECT_NE(r.trace.find(c.traced), std::string::npos) << r.trace;
        EXPECT_FALSE(fs::exists(m.Host("C:\\PL")));
    }
}

TEST(Install, MissingFilesOfTheDiskAndTooFewHandles) {
    InstallMachine m;
    m.Machine().addIniLines("machine", {"files = 10"});
    ProgramRun r = m.Install({}, {"key RET"});
    EXPECT_EQ(r.status, 3);
    // Five handles are free besides the standard ones: two more are needed, ten more in FILES=.
    EXPECT_NE(r.trace.find("There are not enough file handles:"), std::string::npos) << r.trace;
    EXPECT_NE(r.trace.find("2 more are needed. Please add 10 to"), std::string::npos) << r.trace;

    InstallMachine n("Install.MissingLibrary");
    // Removes just this machine's link; the file in the build's disk folder and on the other
    // machines stays.
    fs::remove(n.DiskDir() / "INSTALL.LBR");
    r = n.Install({}, {});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "\nINSTALL.LBR???");
    // Both files are gone now, and the output names only the message file: the installer looks for
    // its messages before its screen library.
    fs::remove(n.DiskDir() / "INSTALL.MSG");
    r = n.Install({}, {});
    EXPECT_EQ(r.out, "\nINSTALL.MSG???");
}

// The master environment's strings as they are in the machine's memory now.
std::string MasterEnvironment(const testsupport::TempMachine& machine) {
    machine.setEnv();
    std::uint16_t size = 0;
    const std::uint16_t segment = LocateGlobalEnv(&size);
    // The bytes are copied into a string before the machine is shut down, because the far pointer
    // leads into that machine's memory.
    std::string text =
        segment == 0 ? "" : std::string(reinterpret_cast<const char*>(dos::FarPointer(segment, 0)), size);
    dos::ShutdownMachine();
    // The strings end at the first double zero. The + 1 keeps the zero of the last string, so a
    // search for a whole "NAME=value" with its zero also finds the last one. With no block at all,
    // find returns npos, the sum wraps to 0 and the result is empty.
    return text.substr(0, text.find(std::string(2, '\0')) + 1);
}

const std::vector<std::string> kAdminFiles = {"INSTALL.EXE",  "INSTALL.LBR",  "INSTALL.MSG", "NPAGELOT.EXE",
                                              "PAGELOTD.LBR", "PAGELOTD.MSG", "README.TXT",  "TEMP"};

// A network: the shared copy on N:, a remote drive.
class NetworkMachine : public InstallMachine {
  public:
    explicit NetworkMachine(const std::string& name = "") : InstallMachine(name) {
        Machine().addDrive('N', (Root() / "SERVER").string(), "remote");
    }
    void InstallShared() const {
        const ProgramRun r = Install({"-N"}, {"key RET", "key RET", "key RET"});
        ASSERT_EQ(r.status, 0) << r.trace;
    }
    // The network user's installation from the shared copy, started in C:\.
    ProgramRun InstallUser(const std::vector<std::string>& keys,
                           const std::map<std::string, std::string>& env = {}) const {
        // Runs the installer that InstallShared put on the server, not the one on the disk in A:.
        // "-L" selects the network user's installation as "-N" selects the administrator's.
        return Start("N:\\PL\\INSTALL.EXE", {"-L"}, keys, env, "C:\\");
    }
};

// A typed directory whose parents do not exist either gets every missing level made, as for the
// network user's preset directory; a failed installation removes again all the levels it made, and
// none that was there before.
TEST(Install, EveryMissingLevelOfATypedDirectoryIsMadeAndRemovedAgainOnFailure) {
    InstallMachine m;
    fs::create_directories(m.Host("C:\\APPS"));
    ProgramRun r = m.Install({}, Join({{"key RET"}, TypeDirectory("C:\\APPS\\VIEWERS\\PAGELOT"), {"key RET"}}));
    ASSERT_EQ(r.status, 0) << r.trace;
    EXPECT_EQ(Names(Contents(m.Host("C:\\APPS\\VIEWERS\\PAGELOT"))), kSingleUserFiles);
    EXPECT_EQ(ReadConfig(m.Host("C:\\APPS\\VIEWERS\\PAGELOT\\PAGELOTD.CFG")).dir, "C:\\APPS\\VIEWERS\\PAGELOT\\TEMP");

    // Stopped during the copy: C: as it was, C:\\APPS kept, C:\\APPS\\NEW\\DEEP\\PL gone to the last level.
    const auto before = Contents(m.Host("C:\\"));
    r = m.Install({}, Join({{"key RET"}, TypeDirectory("C:\\APPS\\NEW\\DEEP\\PL"), {"poll ESC", "key ESC"}}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(Contents(m.Host("C:\\")), before);

    // The network user's preset directory, two levels missing.
    NetworkMachine n("Install.PresetLevels");
    n.InstallShared();
    r = n.InstallUser({"key RET", "key RET"}, {{"PL", "C:\\USERS\\BOB"}});
    ASSERT_EQ(r.status, 0) << r.trace;
    EXPECT_EQ(Names(Contents(n.Host("C:\\USERS\\BOB"))),
              (std::vector<std::string>{"PAGELOTD.BAT", "PAGELOTD.CFG", "TEMP"}));
}

TEST(InstallNetwork, AdministratorInstallsTheSharedCopyOnTheFirstNetworkDriveThatTakesAFile) {
    NetworkMachine m;
    // M: is a network drive too, but no file can be made there.
    m.Machine().addDrive('M', (m.Root() / "DOWN").string(), "remote notready");
    const ProgramRun r =
        m.Install({"/n"}, {"snap " + (m.Out() / "netadmin-first.png").string(), "key RET", "key RET",
                           "snap " + (m.Out() / "netadmin-final.png").string(), "key RET"});
    ASSERT_EQ(r.status, 0) << r.trace;
    EXPECT_TRUE(Has(r, "OPEN,NETADMIN.AID"));
    EXPECT_TRUE(Has(r, "DISPLAY,DIRNAME=N:\\PL"));
    EXPECT_FALSE(Has(r, "OPEN,NNETWORK.AID")) << "a remote drive needs no warning";
    EXPECT_TRUE(Has(r, "OPEN,NETADMN2.AID"));
    const auto files = Contents(m.Host("N:\\PL"));
    EXPECT_EQ(Names(files), kAdminFiles);
    EXPECT_EQ(files.at("NPAGELOT.EXE"), Slurp(kDisk / "PAGELOTD.EX_"));
    // The shared copy gets its screen library from INSTALL.OVR, unlike the viewer's files, which
    // keep their names.
    EXPECT_EQ(files.at("INSTALL.LBR"), Slurp(kDisk / "INSTALL.OVR"));
    EXPECT_EQ(files.at("INSTALL.EXE"), Slurp(kDisk / "INSTALL.EXE"));
    // The probe file is gone again.
    EXPECT_EQ(Names(Contents(m.Host("N:\\"))).size(), kAdminFiles.size() + 1);
}

TEST(InstallNetwork, AdministratorOnALocalDriveIsWarnedFirst) {
    InstallMachine m;
    ProgramRun r = m.Install(
        {"\\N"},
        {"key RET", "key RET", "snap " + (m.Out() / "netadmin-nnetwork.png").string(), "key ESC", "key ESC"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Has(r, "DISPLAY,DIRNAME=C:\\PL")) << "no network drive: the drive of TEMP";
    EXPECT_TRUE(Has(r, "OPEN,NNETWORK.AID"));
    EXPECT_FALSE(fs::exists(m.Host("C:\\PL")));
    r = m.Install({"-n"}, {"key RET", "key RET", "key RET", "key RET"});
    EXPECT_EQ(r.status, 0) << r.trace;
    EXPECT_EQ(Names(Contents(m.Host("C:\\PL"))), kAdminFiles);
}

// Follows the four places a network user's installation writes to: his own directory, the batch
// file in it, AUTOEXEC.BAT and the master environment in memory. The shared files stay on the
// server.
TEST(InstallNetwork, UserGetsHisDirectoryTheBatchFileAndPltInAutoexecAndTheMasterEnvironment) {
    NetworkMachine m;
    m.InstallShared();
    Write(m.Host("C:\\AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS\r\n");
    const ProgramRun r =
        m.InstallUser(Join({{"snap " + (m.Out() / "netuser-first.png").string(), "key RET"},
                            TypeDirectory("C:\\ANN"),
                            {"snap " + (m.Out() / "netuser-autoexec.png").string(), "key RET",
                             "snap " + (m.Out() / "netuser-final.png").string(), "key RET"}}));
    ASSERT_EQ(r.status, 0) << r.trace;
    EXPECT_TRUE(Has(r, "OPEN,NETUSER.AID"));
    EXPECT_TRUE(Has(r, "DISPLAY,SET_INST=SET PLT=C:\\ANN"));
    EXPECT_TRUE(Has(r, "OPEN,NETUSER3.AID"));
    EXPECT_FALSE(Has(r, "OPEN,COPYFILE.AID")) << "a network user copies nothing";
    const auto files = Contents(m.Host("C:\\ANN"));
    EXPECT_EQ(Names(files), (std::vector<std::string>{"PAGELOTD.BAT", "PAGELOTD.CFG", "TEMP"}));
    // The batch file calls the viewer on the drive and directory the installer was started from
    // and hands on one argument.
    EXPECT_EQ(files.at("PAGELOTD.BAT"), "N:\\PL\\NPAGELOT.EXE %1");
    EXPECT_EQ(ReadConfig(m.Host("C:\\ANN\\PAGELOTD.CFG")).dir, "C:\\ANN\\TEMP");
    EXPECT_EQ(Slurp(m.Host("C:\\AUTOEXEC.BAT")), "@ECHO OFF\r\nPATH C:\\DOS\r\nSET PLT=C:\\ANN\r\n");
    // The length must be given because the text holds zeros: one in front, the 10 characters of
    // "PLT=C:\ANN" and one behind make 12. The zeros on both sides demand a whole string of that
    // name and value, not a part of a longer one.
    EXPECT_NE(MasterEnvironment(m.Machine()).find(std::string("\0PLT=C:\\ANN\0", 12)), std::string::npos);
}

TEST(InstallNetwork, UserWithAPresetDirectoryIsAskedNothingAndChangesNoEnvironment) {
    NetworkMachine m;
    m.InstallShared();
    fs::create_directories(m.Host("C:\\USERS\\BOB"));
    // The variable PL names the user's directory, so neither the directory nor AUTOEXEC.BAT is
    // asked about and two Returns are enough.
    const ProgramRun r = m.InstallUser({"key RET", "key RET"}, {{"PL", "C:\\USERS\\BOB"}});
    ASSERT_EQ(r.status, 0) << r.trace;
    EXPECT_TRUE(Has(r, "OPEN,NETUSERR.AID"));
    EXPECT_FALSE(Has(r, "OPEN,DIRNAME.AID"));
    EXPECT_TRUE(Has(r, "OPEN,NETUSER7.AID"));
    EXPECT_TRUE(Has(r, "DISPLAY,DIR_NAME=C:\\USERS\\BOB"));
    EXPECT_EQ(Names(Contents(m.Host("C:\\USERS\\BOB"))),
              (std::vector<std::string>{"PAGELOTD.BAT", "PAGELOTD.CFG", "TEMP"}));
    EXPECT_FALSE(fs::exists(m.Host("C:\\TEMP\\PAGELOTD.CFG")));
    EXPECT_EQ(MasterEnvironment(m.Machine()).find("PLT="), std::string::npos);
}

struct AutoexecCase {
    const char* name;
    std::string before;  // AUTOEXEC.BAT's bytes
    std::string after;   // what it holds afterwards
};

// The line is added on a line of its own: a missing line break is supplied first, an end-of-file
// mark (0x1A) and whatever follows it are dropped, and an empty file gets no blank line. The
// literal with the mark is split in two because "\x1AEC" would be read as one longer hexadecimal
// escape.
TEST(InstallNetwork, TheSettingLineEndsAutoexecWhateverItsLastLine) {
    const std::vector<AutoexecCase> cases = {
        {"NoFinalLineBreak", "PATH C:\\DOS", "PATH C:\\DOS\r\nSET PLT=C:\\ANN\r\n"},
        {"EndOfFileMark", "PATH C:\\DOS\r\n\x1A", "PATH C:\\DOS\r\nSET PLT=C:\\ANN\r\n"},
        {"MarkWithoutLineBreak",
         "PATH C:\\DOS\x1A"
         "ECHO hidden text\r\n",
         "PATH C:\\DOS\r\nSET PLT=C:\\ANN\r\n"},
        {"Empty", "", "SET PLT=C:\\ANN\r\n"},
    };
    NetworkMachine m;
    m.InstallShared();
    for (const AutoexecCase& c : cases) {
        SCOPED_TRACE(c.name);
        Write(m.Host("C:\\AUTOEXEC.BAT"), c.before);
        // The cases share one machine, so the user's directory from the round before is removed.
        // Otherwise the installer would find its own files there and ask a question the script has
        // no key for.
        fs::remove_all(m.Host("C:\\ANN"));
        const ProgramRun r =
            m.InstallUser(Join({{"key RET"}, TypeDirectory("C:\\ANN"), {"key RET", "key RET"}}));
        EXPECT_EQ(r.status, 0) << r.trace;
        EXPECT_EQ(Slurp(m.Host("C:\\AUTOEXEC.BAT")), c.after);
    }
}

// Whatever the reason, the outcome is the same: AUTOEXEC.BAT keeps its bytes, a message says so,
// and PLT is still set in memory, so the user can work until the next start of the machine.
TEST(InstallNetwork, AutoexecNotChangedEndsOnNetuser4WithPltSetAllTheSame) {
    struct Case {
        const char* name;
        // Means that the file cannot be opened for writing, which is when the installer asks for
        // the boot drive. The case with the file held by another program sets it too, though its
        // permissions are left alone.
        bool readOnly;
        std::vector<std::string> answer;  // keys at the AUTOEXEC.BAT question
        bool fullBootDisk = false;        // the boot drive D: takes 5 more bytes
    };
    const std::vector<Case> cases = {
        {"Declined", false, {"key ESC"}},
        // The line does not fit on the disk: no half line stays behind.
        {"FullBootDisk", false, {"key RET"}, true},
        // Neither the boot drive's nor C:'s file can be opened: the drive is asked; Escape.
        // Another program holds C:'s file (a sharing violation): the same as a file that cannot be written.
        {"HeldByAnotherProgram", true, {"key RET", "key ESC"}},
        {"ReadOnly",
         true,
         {"key RET",
          "snap " + (fs::path(testsupport::TestOutputFolder()) / "install" / "netuser-bootdisk.png").string(),
          "key ESC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkMachine m(std::string("InstallNetwork.Autoexec") + c.name);
        m.InstallShared();
        if (c.fullBootDisk) {
            // The line "SET PLT=C:\ANN" with its line break takes 16 bytes and the drive has 5
            // free. The boot drive is a separate D:, so the limit does not touch the user's
            // directory on C:.
            m.Machine().addDrive('D', (m.Root() / "D").string(), "free=5");
            m.Machine().addIniLines("machine", {"boot = D"});
        }
        const fs::path autoexec = m.Host(c.fullBootDisk ? "D:\\AUTOEXEC.BAT" : "C:\\AUTOEXEC.BAT");
        Write(autoexec, "PATH C:\\DOS\r\n");
        // Checked before readOnly, so that this case meets the sharing violation alone and not a
        // read-only file as well.
        if (std::string(c.name) == "HeldByAnotherProgram") {
            m.Machine().addIniLines("faults", {"locked = C:\\AUTOEXEC.BAT"});
        } else if (c.readOnly) {
            fs::permissions(autoexec,
                            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        }
        const ProgramRun r = m.InstallUser(
            Join({{"key RET"},
                  TypeDirectory("C:\\ANN"),
                  c.answer,
                  {"snap " + (m.Out() / ("netuser-215-" + std::string(c.name) + ".png")).string(), "key RET",
                   "key RET"}}));
        EXPECT_EQ(r.status, 0) << r.trace;
        EXPECT_EQ(Has(r, "OPEN,BOOTDISK.AID"), c.readOnly);
        EXPECT_NE(r.trace.find("DISPLAY,ERROR_TXT,1=AUTOEXEC.BAT was not changed."), std::string::npos);
        EXPECT_TRUE(Has(r, "OPEN,NETUSER4.AID"));
        EXPECT_EQ(Slurp(autoexec), "PATH C:\\DOS\r\n");
        EXPECT_NE(MasterEnvironment(m.Machine()).find("PLT=C:\\ANN"), std::string::npos);
    }
}

// Leaves just too little room in the master environment, then installs a network user. The two
// places are independent: AUTOEXEC.BAT still gets its line while the environment stays without
// PLT.
TEST(InstallNetwork, AMasterEnvironmentWithoutRoomEndsOnNetuser6) {
    NetworkMachine m;
    m.InstallShared();
    // Fill the master environment until fewer bytes are left than "PLT=C:\ANN" needs.
    m.Machine().setEnv();
    // "end" gives the closing empty string, so its distance from the start of the block is the
    // number of bytes in use.
    char* end = GetGlobalEnv("end");
    std::uint16_t size = 0;
    const std::uint16_t segment = LocateGlobalEnv(&size);
    const std::size_t used =
        static_cast<std::size_t>(end - reinterpret_cast<char*>(dos::FarPointer(segment, 0)));
    // With F bytes from the closing zero to the end of the block, FILL= and its x's make F - 8
    // characters. With the string's own zero that leaves 7 bytes, and 2 of those are needed for
    // the zeros of a further string. So 5 characters would still fit, and the 10 of "PLT=C:\ANN"
    // do not.
    std::string fill = "FILL=" + std::string(size - used - 2 - 5 - 6, 'x');
    ASSERT_EQ(PutGlobalEnv(fill.data()), 0);
    // The machine is closed so that the filled memory is what the installer, a separate process,
    // finds.
    dos::ShutdownMachine();
    Write(m.Host("C:\\AUTOEXEC.BAT"), "");
    const ProgramRun r =
        m.InstallUser(Join({{"key RET"},
                            TypeDirectory("C:\\ANN"),
                            {"key RET", "snap " + (m.Out() / "netuser6.png").string(), "key RET"}}));
    EXPECT_EQ(r.status, 0) << r.trace;
    EXPECT_TRUE(Has(r, "OPEN,NETUSER6.AID"));
    EXPECT_EQ(Slurp(m.Host("C:\\AUTOEXEC.BAT")), "SET PLT=C:\\ANN\r\n");
    EXPECT_EQ(MasterEnvironment(m.Machine()).find("PLT="), std::string::npos);
}

TEST(Netsetup, StartsTheInstallerBesideItForTheNetworkAdministrator) {
    NetworkMachine m;
    // Started as A:\SETUP\NETSETUP with the installer and its files in the same directory.
    fs::create_directories(m.DiskDir() / "SETUP");
    for (const auto& e : fs::directory_iterator(kDisk)) {
        fs::create_hard_link(e.path(), m.DiskDir() / "SETUP" / e.path().filename());
    }
    ProgramRun r = m.Start("A:\\SETUP\\NETSETUP.EXE", {}, {"key RET", "key RET", "key RET"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r, "LIBRARY, DISK, A:\\SETUP\\INSTALL.LBR/RC"));
    EXPECT_TRUE(Has(r, "OPEN,NETADMIN.AID"));
    EXPECT_EQ(Names(Contents(m.Host("N:\\PL"))), kAdminFiles);
    // The installer's exit status comes back: Escape on its first screen.
    r = m.Start("A:\\SETUP\\NETSETUP.EXE", {"ignored"}, {"key ESC"});
    EXPECT_EQ(r.status, 3);

    // The directory the installer runs from is refused: its files would go to the backups.
    const auto disk = Contents(m.DiskDir() / "SETUP");
    r = m.Start("A:\\SETUP\\INSTALL.EXE", {},
                Join({{"key RET"}, TypeDirectory("A:\\SETUP"), {"key RET", "key ESC"}}));
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.trace.find("DISPLAY,ERROR_TXT,1=Pagelot cannot be installed into the"), std::string::npos);
    EXPECT_FALSE(Has(r, "OPEN,DIRFOUND.AID"));
    EXPECT_EQ(Contents(m.DiskDir() / "SETUP"), disk);

    // Without the installer beside it: its path, "???" and the bell, and nothing is started.
    fs::remove(m.DiskDir() / "SETUP" / "INSTALL.EXE");
    r = m.Start("A:\\SETUP\\NETSETUP.EXE", {}, {});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "A:\\SETUP\\install.exe???\a\n");
    // The empty trace shows that no program with a screen was started; the log of the runs before
    // was removed by Start.
    EXPECT_EQ(r.trace, "");
}

// The network user's viewer: NPAGELOT.EXE on the server, started by a user in C:\.
class NetworkViewer : public NetworkMachine {
  public:
    explicit NetworkViewer(const std::string& name = "") : NetworkMachine(name) {
        // The machine's clock runs ten times as fast, so that the pause after a failed start-up (two
        // seconds of the clock, for the message to be read) takes a fifth of a second.
        Machine().addIniLines("machine", {"clock = 10"});
        fs::create_directories(Host("C:\\DOCS"));
        fs::copy_file(kSamples / "letter.pgl", Host("C:\\DOCS\\LETTER.PGL"));
        Write(Host("C:\\AUTOEXEC.BAT"), "PATH C:\\DOS\r\n");
    }
    ProgramRun View(const std::vector<std::string>& keys, const std::string& program = "N:\\PL\\NPAGELOT.EXE",
                    const std::map<std::string, std::string>& env = {}) const {
        return Start(program, {"C:\\DOCS\\LETTER.PGL"}, keys, env, "C:\\");
    }
    // A user set up for C:\ANN from the server's installer.
    void SetUpAnn() const {
        const ProgramRun r =
            InstallUser(Join({{"key RET"}, TypeDirectory("C:\\ANN"), {"key RET", "key RET"}}));
        ASSERT_EQ(r.status, 0) << r.trace;
    }
};

TEST(NetworkViewer, AUserWithPltSeesTheDocumentWithHisOwnSettings) {
    NetworkViewer m;
    m.InstallShared();
    m.SetUpAnn();
    const fs::path shot = m.Out() / "netviewer-set-up.png";
    const ProgramRun v = m.View({"snap " + shot.string()});
    EXPECT_EQ(v.status, 99) << v.out << v.err;
    EXPECT_FALSE(Has(v, "OPEN,NETUSER.AID")) << "no installer for a user who is set up";
    // The viewer takes its working directory from the record in C:\ANN, so this command proves
    // that it followed PLT to the user's own settings.
    EXPECT_TRUE(Has(v, "OPTION,DIRECTORY,SCREEN,C:\\ANN\\TEMP"));
    EXPECT_GT(WhiteShare(shot), 0.3);
}

// One viewer process plays the whole script: the first lines are answered by the installer it
// starts, and the last picture is taken after the viewer has its screen back. PLT was not set when
// the viewer began, so it must look for the settings again after the installer returns.
TEST(NetworkViewer, AUserWithoutPltIsSetUpOnTheViewersScreenAndTheViewerGoesOn) {
    NetworkViewer m;
    m.InstallShared();
    const fs::path during = m.Out() / "netviewer-installer.png";
    const fs::path after = m.Out() / "netviewer-after-install.png";
    const ProgramRun v = m.View(Join({{"snap " + during.string(), "key RET"},
                                      TypeDirectory("C:\\ANN"),
                                      {"key RET", "key RET"},
                                      {"snap " + after.string()}}));
    EXPECT_EQ(v.status, 99) << v.out << v.err;
    EXPECT_EQ(v.out, "") << "nothing went wrong";
    // The installer's first screen on the viewer's screen, then the document.
    EXPECT_TRUE(Has(v, "OPEN,NETUSER.AID"));
    EXPECT_LT(WhiteShare(during), 0.05);
    EXPECT_GT(WhiteShare(after), 0.3);
    EXPECT_TRUE(Has(v, "OPTION,DIRECTORY,SCREEN,C:\\ANN\\TEMP"));
    EXPECT_EQ(Slurp(m.Host("C:\\AUTOEXEC.BAT")), "PATH C:\\DOS\r\nSET PLT=C:\\ANN\r\n");
    EXPECT_NE(MasterEnvironment(m.Machine()).find("PLT=C:\\ANN"), std::string::npos);
    // Nothing of the viewer's swapping is left in TEMP.
    EXPECT_TRUE(fs::is_empty(m.Host("C:\\TEMP")));

    // A user who leaves the installer is not set up: the viewer ends without a message.
    NetworkViewer n("NetworkViewer.LeavesTheInstaller");
    n.InstallShared();
    const ProgramRun left = n.View({"key ESC"});
    EXPECT_EQ(left.status, 1);
    EXPECT_EQ(left.out, "");
}

TEST(NetworkViewer, AConfigurationOfAnotherVersionRunsTheInstallerAndGoesOnWithTheRecordRead) {
    NetworkViewer m;
    m.InstallShared();
    m.SetUpAnn();
    std::string cfg = Slurp(m.Host("C:\\ANN\\PAGELOTD.CFG"));
    // Both texts are four characters long, so the record keeps its 293 bytes and the later fields
    // their offsets.
    cfg.replace(0, 4, "0.9b");
    Write(m.Host("C:\\ANN\\PAGELOTD.CFG"), cfg);
    const fs::path shot = m.Out() / "netviewer-version.png";
    // Escape leaves the installer at once. A user without any record would end here with status 1,
    // as in the test before; this one has a readable record, and the viewer goes on with it.
    const ProgramRun v = m.View({"key ESC", "snap " + shot.string()});
    EXPECT_EQ(v.status, 99) << v.out << v.err;
    EXPECT_TRUE(Has(v, "OPEN,NETUSER.AID"));
    EXPECT_TRUE(Has(v, "OPTION,DIRECTORY,SCREEN,C:\\ANN\\TEMP"));
    EXPECT_GT(WhiteShare(shot), 0.3);
}

TEST(NetworkViewer, TheProgramsFirstLetterDecidesTheMode) {
    NetworkViewer m;
    m.InstallShared();
    // A lower-case n is the network viewer too; any other letter is the single user's viewer.
    fs::create_hard_link(m.Host("N:\\PL\\NPAGELOT.EXE"), m.Host("N:\\PL") / "npl.exe");
    fs::create_hard_link(m.Host("N:\\PL\\NPAGELOT.EXE"), m.Host("N:\\PL") / "PAGELOTD.EXE");
    ProgramRun v = m.View({"key ESC"}, "N:\\PL\\npl.exe");
    EXPECT_TRUE(Has(v, "OPEN,NETUSER.AID")) << v.out;
    // No user is set up and no record lies beside the program. The network viewer answers that
    // with the installer, the single user's viewer with a message and status 1.
    v = m.View({}, "N:\\PL\\PAGELOTD.EXE");
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "\nCan't retrieve CONFIG file - please RE-INSTALL!");
}

TEST(NetworkViewer, TheInstallerNeedsTempAndMustBeOnTheServer) {
    NetworkViewer m;
    m.InstallShared();
    ProgramRun v;
    // The installer is not on the server: the launcher's error code.
    fs::rename(m.Host("N:\\PL\\INSTALL.EXE"), m.Host("N:\\PL") / "INSTALL.OLD");
    v = m.View({}, "N:\\PL\\NPAGELOT.EXE");
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "\nError loading Corvale INSTALL program - code = 2");
    // Put back so that the second half fails for the missing TEMP and not again for the missing
    // installer.
    fs::rename(m.Host("N:\\PL") / "INSTALL.OLD", m.Host("N:\\PL\\INSTALL.EXE"));

    const std::string ini = Slurp(m.Root() / "machine.ini");
    std::string without = ini;
    // Removes the 15 characters of the TEMP line from the machine's description; the variables
    // passed to the run below are emptied as well, since either source would supply the directory.
    without.erase(without.find("TEMP = C:\\TEMP\n"), 15);
    Write(m.Root() / "machine.ini", without);
    fs::remove(m.Root() / "memory.img");  // the machine restarts without TEMP in its environment
    v = m.View({}, "N:\\PL\\NPAGELOT.EXE", {{"TEMP", ""}, {"TMP", ""}});
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "\nNeed TMP variable in your AUTOEXEC.BAT to run Corvale install");
    EXPECT_FALSE(Has(v, "OPEN,NETUSER.AID"));
}

TEST(PagelotView, InstallsOnceIntoTheDefaultMachineAndShowsAHostFileWithALongName) {
    const fs::path root = fs::path(testsupport::TestOutputFolder()) / "machines" / "PagelotView";
    fs::remove_all(root);
    const fs::path machine = root / "machine";  // made by the first run
    const fs::path folder = root / "My Scans";
    fs::create_directories(folder);
    const fs::path file = folder / "Letter to Brandt, 1994.pgl";
    fs::copy_file(kSamples / "letter.pgl", file);
    const std::string before = Slurp(file);
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first run" : "second run");
        const fs::path capture = root / (first ? "view-1.png" : "view-2.png");
        const testsupport::RunResult r = testsupport::RunProgram(PAGELOT_TOOL, {"view", file.string()},
                                                                 {{"PAGELOT_MACHINE", machine.string()},
                                                                  {"PAGELOT_HOST", "headless"},
                                                                  {"PAGELOT_CAPTURE", capture.string()},
                                                                  {"PAGELOT_KEYS", ""},
                                                                  {"DISPLAY", ""}},
                                                                 std::nullopt, 60);
        EXPECT_EQ(r.status, 0) << "the picture taken, the viewer leaves through Exit" << r.out << r.err;
        EXPECT_EQ(r.err.find("used up"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("installing Pagelot") != std::string::npos, first) << r.err;
        EXPECT_EQ(r.out, "Screen written to " + capture.string() + "\n");
        EXPECT_GT(WhiteShare(capture), 0.3) << "the document is on the screen";
    }
    EXPECT_TRUE(fs::exists(machine / "C" / "PL" / "PAGELOTD.EXE"));
    EXPECT_FALSE(fs::exists(machine / "C" / "VIEW")) << "the file is reached through its DOS aliases";
    EXPECT_EQ(Slurp(file), before);

    // A file in a hidden folder is reached by the folder's alias; one whose DOS path is too long for
    // the viewer gets a link of its own in C:\VIEW, the same on every run.
    const fs::path hidden = root / ".hidden" / "Report.pgl";
    fs::path deep = root;
    for (int level = 0; level < 12; ++level) {
        deep /= "FOLDER" + std::to_string(10 + level);
    }
    const fs::path far = deep / "Report.pgl";
    for (const fs::path& doc : {hidden, far}) {
        fs::create_directories(doc.parent_path());
        fs::copy_file(kSamples / "letter.pgl", doc);
        for (int run = 0; run < 2; ++run) {
            const testsupport::RunResult r =
                testsupport::RunProgram(PAGELOT_TOOL, {"view", doc.string()},
                                        {{"PAGELOT_MACHINE", machine.string()},
                                         {"PAGELOT_HOST", "headless"},
                                         {"PAGELOT_CAPTURE", (root / "shown.png").string()},
                                         {"PAGELOT_KEYS", ""},
                                         {"DISPLAY", ""}});
            EXPECT_EQ(r.status, 0) << doc << r.err;
            EXPECT_GT(WhiteShare(root / "shown.png"), 0.3) << doc;
        }
        EXPECT_EQ(fs::exists(machine / "C" / "VIEW"), doc == far) << doc;
    }
    EXPECT_EQ(fs::read_symlink(machine / "C" / "VIEW" / "REPORT~1.PGL"), far);
    EXPECT_EQ(std::distance(fs::directory_iterator(machine / "C" / "VIEW"), fs::directory_iterator()), 1);

    const testsupport::RunResult missing =
        testsupport::RunProgram(PAGELOT_TOOL, {"view", (folder / "none.pgl").string()},
                                {{"PAGELOT_MACHINE", machine.string()}, {"PAGELOT_HOST", "headless"}});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos);
}


// ---- The target drive stops answering, after every number of accesses of a whole installation ----

// What a sweep installs: the type, where, and what a whole installation of it holds.
struct SweepType {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    char drive;                        // the target drive, the one that stops
    std::string dir;                   // the installation directory (DOS)
    std::vector<std::string> keys;     // up to the copy, without the question of an earlier installation
    std::vector<std::string> whole;    // the files of a whole installation
    std::map<std::string, std::string> copied;  // installed name -> name on the disk
};

const std::vector<SweepType>& SweepTypes() {
    static const std::vector<SweepType> types = {
        {"SingleUser", {}, {}, 'C', "C:\\PL", {"key RET", "key RET"}, kSingleUserFiles,
         {{"PAGELOTD.EXE", "PAGELOTD.EX_"}, {"PAGELOTD.LBR", "PAGELOTD.LBR"}, {"README.TXT", "README.TXT"}}},
        {"NetworkAdministrator", {"-N"}, {}, 'N', "N:\\PL", {"key RET", "key RET"}, kAdminFiles,
         {{"NPAGELOT.EXE", "PAGELOTD.EX_"}, {"INSTALL.LBR", "INSTALL.OVR"}, {"INSTALL.EXE", "INSTALL.EXE"}}},
        {"NetworkUser", {"-L"}, {}, 'C', "C:\\ANN", Join({{"key RET"}, TypeDirectory("C:\\ANN"), {"key RET"}}),
         {"PAGELOTD.BAT", "PAGELOTD.CFG", "TEMP"}, {}},
        {"NetworkUserPreset", {"-L"}, {{"PL", "C:\\BOB"}}, 'C', "C:\\BOB", {"key RET"},
         {"PAGELOTD.BAT", "PAGELOTD.CFG", "TEMP"}, {}},
    };
    return types;
}


// A machine for the sweep: the shared copy on N: (the network user's installer runs from there),
// C:\AUTOEXEC.BAT, and, with `earlier`, an installation of the type already in its directory with
// the user's own printer and port.
struct SweepMachine {
    NetworkMachine m;
    const SweepType& type;
    std::string baseIni;
    SweepMachine(const SweepType& t, bool earlier, bool smallViewer = true)
        : m(std::string(smallViewer ? "InstallSweep." : "InstallCampaign.") + t.name +
            (earlier ? "Earlier" : "New")),
          type(t) {
        if (smallViewer) {
            UseSmallViewer(m);
        }
        Write(m.Host("C:\\AUTOEXEC.BAT"), "PATH C:\\DOS\r\n");
        if (type.args != std::vector<std::string>{"-N"}) {
            m.InstallShared();
        }
        if (earlier) {
            const ProgramRun r = Run(Join({type.keys, {"key RET", "key RET", "key RET"}}));
            EXPECT_EQ(r.status, 0) << r.trace;
            const fs::path cfg = m.Host(type.dir + "\\PAGELOTD.CFG");
            if (fs::exists(cfg)) {
                std::string bytes = Slurp(cfg);
                bytes[20] = 7;
                bytes[22] = 3;
                Write(cfg, bytes);
            }
        }
        if (std::string(type.name) == "NetworkUserPreset" && !earlier) {
            fs::create_directories(m.Host("C:\\BOB"));
        }
        baseIni = Slurp(m.Root() / "machine.ini");
    }
    ProgramRun Run(const std::vector<std::string>& keys) const {
        if (std::string(type.name).rfind("NetworkUser", 0) == 0) {
            return m.InstallUser(keys, type.env);
        }
        return m.Install(type.args, keys, type.env);
    }
    void StopAfter(long accesses) const {
        Write(m.Root() / "machine.ini", baseIni + (accesses < 0 ? std::string() :
                                                   "[drive " + std::string(1, type.drive) +
                                                   "]\nstop after = " + std::to_string(accesses) + "\n"));
    }
    // Sections added to the machine's own for the next run ("" for none).
    void AddIni(const std::string& sections) const { Write(m.Root() / "machine.ini", baseIni + sections); }
    // Where the installer runs from: the disk, or the shared copy for a network user.
    std::string SourceDir() const {
        return std::string(type.name).rfind("NetworkUser", 0) == 0 ? "N:\\PL" : "A:";
    }
    fs::path Target() const { return m.Host(std::string(1, type.drive) + ":\\"); }
};


class DriveStopsSweep : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(DriveStopsSweep, EveryAccessEndsWithAWholeInstallationOrThree) {
    const SweepType& type = SweepTypes()[static_cast<std::size_t>(std::get<0>(GetParam()))];
    const bool earlier = std::get<1>(GetParam());
    SweepMachine s(type, earlier);
    const auto before = Contents(s.Target());
    std::vector<std::string> keys = type.keys;
    if (earlier && std::string(type.name) != "NetworkUserPreset") {
        keys.push_back("key RET");  // the earlier installation is replaced
    }
    // Message boxes and the final screen; a directory asked again is left.
    for (const char* k : {"key RET", "key RET", "key RET", "key RET", "key ESC", "key ESC", "key ESC"}) {
        keys.push_back(k);
    }
    int whole = 0;
    int failed = 0;
    int runs = 0;
    for (long accesses = 0; runs < 500 && whole < 3; ++accesses, ++runs) {
        SCOPED_TRACE(std::string(1, type.drive) + ": stops after " + std::to_string(accesses) + " accesses");
        PutBack(s.Target(), before);
        s.StopAfter(accesses);
        const ProgramRun r = s.Run(keys);
        // A whole installation: every file, the copies byte for byte, the user's own settings.
        auto expectWhole = [&](const char* when) {
            const auto files = Contents(s.m.Host(type.dir));
            for (const std::string& f : type.whole) {
                EXPECT_TRUE(files.count(f)) << f << " is missing " << when;
            }
            for (const auto& [installed, disk] : type.copied) {
                EXPECT_TRUE(files.count(installed) && files.at(installed) == Slurp(s.m.DiskDir() / disk))
                    << installed << " " << when;
            }
            if (files.count("PAGELOTD.CFG")) {
                const Config c = ReadConfig(s.m.Host(type.dir + "\\PAGELOTD.CFG"));
                EXPECT_EQ(c.printer, earlier ? 7 : 2) << when;
                EXPECT_EQ(c.port, earlier ? 3 : 1) << when;
            }
        };
        if (r.status == 0) {
            ++whole;
            expectWhole("after the success screen");
        } else {
            ++failed;
            ASSERT_EQ(r.status, 3) << r.err << r.trace;
            // Inside the copy of the installer itself (thousands of blocks, each one write and
            // alike) every 256th block is enough; the first and the last blocks are all taken.
            const fs::path exe = s.m.Host(type.dir + "\\INSTALL.EXE");
            const auto full = static_cast<long>(fs::file_size(s.m.DiskDir() / "INSTALL.EXE"));
            if (type.copied.count("INSTALL.EXE") && fs::exists(exe) && fs::file_size(exe) >= 4096) {
                const long left = (full - static_cast<long>(fs::file_size(exe))) / 4096;
                accesses += std::max(0L, std::min(255L, left - 3));
            }
            // What the stopped drive kept the run from putting back, the next installation brings
            // back or keeps as its own backup: it installs whole, with the user's settings, and
            // leaves no backup behind.
            s.StopAfter(-1);
            std::vector<std::string> again = type.keys;
            if (std::string(type.name) != "NetworkUserPreset" &&
                (earlier || fs::exists(s.m.Host(type.dir)))) {
                again.push_back("key RET");  // an earlier installation is there (or a partial one)
            }
            again.insert(again.end(), {"key RET", "key RET", "key RET"});
            const ProgramRun next = s.Run(again);
            EXPECT_EQ(next.status, 0) << next.trace;
            expectWhole("after the next installation");
            for (const auto& [name, bytes] : Contents(s.m.Host(type.dir))) {
                EXPECT_EQ(name.find(".$0"), std::string::npos) << name << " left after the next installation";
            }
        }
        if (HasFailure()) {
            break;
        }
    }
    std::printf("%s %s: %d runs, %d failed (3), the last %d whole\n", type.name,
                earlier ? "over an earlier one" : "new", runs, failed, whole);
    EXPECT_EQ(whole, 3) << "a run with enough accesses installs";
    EXPECT_GT(failed, 0);
    s.StopAfter(-1);
}

INSTANTIATE_TEST_SUITE_P(Install, DriveStopsSweep,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& p) {
                             return std::string(SweepTypes()[static_cast<std::size_t>(std::get<0>(p.param))].name) +
                                    (std::get<1>(p.param) ? "Earlier" : "New");
                         });

// ---- The fault campaign: the machine's faults over every installation type, with the real programs ----
//
// Run on demand (it takes minutes):
//   install_e2e_test --gtest_also_run_disabled_tests --gtest_filter='*FaultCampaign*'
// Each run must end with 0 and a whole installation (the user's settings kept), or with 3 and the
// target as it was; where the target drive itself stopped answering, the next installation must
// install whole and leave no backup. One line of figures a fault kind on standard output.

struct CampaignTally {
    int runs = 0;
    int whole = 0;     // 0, a whole installation
    int asItWas = 0;   // 3, the target as it was
    int nextRun = 0;   // 3 on a stopped target; the next run installed whole
    int bad = 0;
};

class FaultCampaign : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(FaultCampaign, DISABLED_EveryFaultEndsWholeOrAsItWas) {
    const SweepType& type = SweepTypes()[static_cast<std::size_t>(std::get<0>(GetParam()))];
    const bool earlier = std::get<1>(GetParam());
    SweepMachine s(type, earlier, false);
    const bool preset = std::string(type.name) == "NetworkUserPreset";
    const auto before = Contents(s.Target());
    const auto cBefore = Contents(s.m.Host("C:\\"));
    std::vector<std::string> keys = type.keys;
    if (earlier && !preset) {
        keys.push_back("key RET");
    }
    for (const char* k : {"key RET", "key RET", "key RET", "key RET", "key ESC", "key ESC", "key ESC"}) {
        keys.push_back(k);
    }
    // A whole installation; a drive that stopped at its very end may have kept the backups.
    auto expectWhole = [&](const char* when, bool backupsAllowed = false) {
        bool ok = true;
        const auto files = Contents(s.m.Host(type.dir));
        for (const std::string& f : type.whole) {
            ok = ok && files.count(f) != 0;
        }
        for (const auto& [installed, disk] : type.copied) {
            ok = ok && files.count(installed) != 0 && files.at(installed) == Slurp(s.m.DiskDir() / disk);
        }
        if (files.count("PAGELOTD.CFG")) {
            const Config c = ReadConfig(s.m.Host(type.dir + "\\PAGELOTD.CFG"));
            ok = ok && c.printer == (earlier ? 7 : 2) && c.port == (earlier ? 3 : 1);
        }
        for (const auto& [name, bytes] : files) {
            ok = ok && (backupsAllowed || name.find(".$0") == std::string::npos);
        }
        EXPECT_TRUE(ok) << "not a whole installation " << when;
        return ok;
    };
    auto putBack = [&] {
        PutBack(s.Target(), before);
        if (type.drive != 'C') {
            PutBack(s.m.Host("C:\\"), cBefore);
        }
    };
    long skip = 0;  // where the last failed run left a big copy: how many accesses may be passed
    // Big copies (the viewer, the installer) are stepped 64 blocks at a time, their first and last
    // blocks one by one: the trace tells which file was being copied and how many blocks were done
    // (one poll for the keyboard a block).
    auto skipInsideBigCopy = [&](const std::string& trace) {
        const std::string mark = "DISPLAY,FILE_NAME=";
        const std::size_t at = trace.rfind(mark);
        if (at == std::string::npos) {
            return 0L;
        }
        std::string name = trace.substr(at + mark.size(), trace.find('<', at) - at - mark.size());
        if (name == "PAGELOTD.EXE") {
            name = "PAGELOTD.EX_";
        }
        std::error_code e;
        const auto size = fs::file_size(s.m.Host(s.SourceDir() + "\\" + name), e);
        if (e) {
            return 0L;
        }
        long polls = 0;
        for (std::size_t p = trace.find("SCREEN,INPUT/PARALLEL<01>", at); p != std::string::npos;
             p = trace.find("SCREEN,INPUT/PARALLEL<01>", p + 1)) {
            ++polls;
        }
        const long blocks = static_cast<long>((size + 4095) / 4096);
        return polls >= 2 ? std::max(0L, std::min(63L, blocks - polls - 3)) : 0L;
    };
    // One run under the faults; `stops` when the target drive itself stops answering.
    auto runOne = [&](CampaignTally& t, const std::string& ini, bool stops, const std::string& what) {
        SCOPED_TRACE(what);
        putBack();
        s.AddIni(ini);
        const ProgramRun r = s.Run(keys);
        ++t.runs;
        if (r.status == 0 && !stops) {
            (expectWhole("after the success screen") ? t.whole : t.bad) += 1;
            return r.status;
        }
        if (r.status == 0) {
            // The drive stopped answering after the last access, or while the backups were
            // deleted: the next run keeps those it finds and deletes them once it is whole.
            const bool ok = expectWhole("after the success screen", true);
            std::vector<std::string> again = type.keys;
            if (!preset) {
                again.push_back("key RET");
            }
            again.insert(again.end(), {"key RET", "key RET", "key RET"});
            s.AddIni("");
            const ProgramRun next = s.Run(again);
            (ok && next.status == 0 && expectWhole("after the next installation") ? t.whole : t.bad) += 1;
            return r.status;
        }
        skip = skipInsideBigCopy(r.trace);
        if (r.status != 3) {
            ADD_FAILURE() << "status " << r.status << r.err;
            ++t.bad;
            return r.status;
        }
        if (!stops) {
            const bool same = Contents(s.Target()) == before;
            EXPECT_TRUE(same) << "the target is not as it was";
            (same ? t.asItWas : t.bad) += 1;
            return r.status;
        }
        s.AddIni("");
        std::vector<std::string> again = type.keys;
        if (!preset && (earlier || fs::exists(s.m.Host(type.dir)))) {
            again.push_back("key RET");
        }
        again.insert(again.end(), {"key RET", "key RET", "key RET"});
        const ProgramRun next = s.Run(again);
        const bool ok = next.status == 0 && expectWhole("after the next installation");
        (ok ? t.nextRun : t.bad) += 1;
        return r.status;
    };
    auto report = [&](const char* kind, const CampaignTally& t) {
        std::printf("%-20s %-8s %-34s runs %4d  whole %4d  as it was %4d  next run whole %4d  wrong %d\n",
                    type.name, earlier ? "earlier" : "new", kind, t.runs, t.whole, t.asItWas, t.nextRun, t.bad);
        std::fflush(stdout);
    };
    auto sweepStops = [&](const char* kind, char drive, bool stops) {
        CampaignTally t;
        int wholeInARow = 0;
        for (long n = 0; t.runs < 2000 && wholeInARow < 3; ++n) {
            const std::string ini = "[drive " + std::string(1, drive) + "]\nstop after = " + std::to_string(n) + "\n";
            const int status = runOne(t, ini, stops, std::string(kind) + " " + std::to_string(n));
            wholeInARow = status == 0 ? wholeInARow + 1 : 0;
            if (status == 3) {
                n += skip;  // where the partial copy stands tells where in the copy the drive stopped
            }
            if (t.bad > 0) {
                break;
            }
        }
        report(kind, t);
    };
    sweepStops("target stops after N", type.drive, true);
    sweepStops("source stops after N", s.SourceDir()[0], false);

    // A full target: the run may grow its files by k bytes, k over every file boundary.
    {
        CampaignTally t;
        std::vector<long> sizes = {0, 1, 100, 293, 294, 320, 4095, 4096, 4097};
        long total = 0;
        for (const auto& [installed, disk] : type.copied) {
            total += static_cast<long>(fs::file_size(s.m.DiskDir() / disk));
        }
        for (const char* f : {"PAGELOTD.LBR", "PAGELOTD.MSG", "README.TXT", "INSTALL.MSG", "PAGELOTD.EX_"}) {
            total += static_cast<long>(fs::file_size(s.m.DiskDir() / f));
            for (long d : {-1L, 0L, 1L, 4096L}) {
                sizes.push_back(total + d);
            }
        }
        for (int i = 1; i <= 32; ++i) {
            sizes.push_back(total * i / 32);
        }
        std::sort(sizes.begin(), sizes.end());
        sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
        for (const long k : sizes) {
            if (k < 0) {
                continue;
            }
            runOne(t, "[drive " + std::string(1, type.drive) + "]\nfree = " + std::to_string(k) + "\n", false,
                   "free " + std::to_string(k));
        }
        report("target full after k bytes", t);
    }
    // A sector of a source file that cannot be read.
    {
        CampaignTally t;
        for (const auto& e : fs::directory_iterator(s.m.Host(s.SourceDir() + "\\"))) {
            if (!e.is_regular_file()) {
                continue;
            }
            const long size = static_cast<long>(e.file_size());
            for (long at : {0L, 4095L, 4096L, size / 2, size - 1}) {
                if (at < 0 || at >= size) {
                    continue;
                }
                runOne(t,
                       "[faults]\nread error = " + s.SourceDir() + "\\" + e.path().filename().string() + " " +
                           std::to_string(at) + "\n",
                       false, e.path().filename().string() + " unreadable at " + std::to_string(at));
            }
        }
        report("source file unreadable at", t);
    }
    // A file held by another program: each file of the source and of the earlier installation.
    {
        CampaignTally t;
        std::vector<std::string> held;
        for (const auto& e : fs::directory_iterator(s.m.Host(s.SourceDir() + "\\"))) {
            held.push_back(s.SourceDir() + "\\" + e.path().filename().string());
        }
        if (fs::exists(s.m.Host(type.dir))) {
            for (const auto& e : fs::directory_iterator(s.m.Host(type.dir))) {
                held.push_back(type.dir + "\\" + e.path().filename().string());
            }
        }
        held.push_back("C:\\AUTOEXEC.BAT");
        for (const std::string& f : held) {
            runOne(t, "[faults]\nlocked = " + f + "\n", false, f + " held");
        }
        report("file held by another program", t);
    }
    s.AddIni("");
}

INSTANTIATE_TEST_SUITE_P(Install, FaultCampaign, ::testing::Combine(::testing::Range(0, 4), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& p) {
                             return std::string(SweepTypes()[static_cast<std::size_t>(std::get<0>(p.param))].name) +
                                    (std::get<1>(p.param) ? "Earlier" : "New");
                         });

}  // namespace
