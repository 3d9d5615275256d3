// Where the output of a command (print --out, render --out, export --out) goes, and how it gets there
// without leaving a half-written file.
//
// The command writes the whole output into a work file, then commits it:
//  - "-" is standard output, and a character device or a FIFO (also behind a symbolic link) is
//    written into directly: the work file is a private one in the temporary directory, copied into
//    it once complete, so that a failed job sends nothing;
//  - any other name is a regular file: the work file lies in the folder of the file the name finally
//    stands for (a symbolic link is followed, and stays a link), and takes its place by one rename
//    once complete and on the disk, with the mode of the file it replaces, else the mode the umask
//    gives a new file.
// The work file is removed when the output is dropped uncommitted, and at once when a signal ends
// the command (cleanup.h).
#pragma once

#include <string>

namespace pagelot {

class Output {
  public:
    // How the work file beside a regular file is named: hidden (".NAME.part-XXXXXX", which a later
    // export run recognises as left behind) or with a name that DOS can reach ("pagelot-XXXXXX"),
    // for the print job, which writes through the machine.
    enum class WorkName { kHidden, kDos };

    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Makes the work file for the output `name`; "" when it is there, else why not.
    std::string Begin(const std::string& name, WorkName style = WorkName::kHidden);
    // The host path of the work file.
    const std::string& work() const { return work_; }
    // The output is standard output, a device or a FIFO.
    bool direct() const { return direct_; }
    // The name the output finally goes to (the target of a symbolic link).
    const std::string& target() const { return target_; }

    // Puts the complete work file in place; "" when done, else why not (the work file is gone then
    // too, and a replaced file is as it was).
    std::string Commit();
    // Removes the work file.
    void Discard();

  private:
    std::string name_;
    std::string target_;
    std::string work_;
    int fd_ = -1;  // the work file, locked while it is written
    bool direct_ = false;
    bool toStdout_ = false;
    unsigned mode_ = 0644;
};

// Why a write into `path` failed, for errno `error`, in words a user acts on.
std::string WriteProblem(const std::string& path, int error);

}  // namespace pagelot
