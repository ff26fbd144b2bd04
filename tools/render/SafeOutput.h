#pragma once

// Output files that appear complete or not at all: each is written as an
// unnamed file in its target's directory, named beside the target once
// finished and renamed over it. A target that is a symbolic link is followed
// to the file it leads to, which is the one replaced. The temporary file goes
// away when the writer is destroyed without committing, and however the
// process ends (where the system has no unnamed files, it is named from the
// start and removed when a signal ends the process).

#include <string>

namespace render {

class PendingFile {
public:
    // Creates the temporary file. Throws ToolError when the target's place
    // cannot be written (missing directory, no permission, a loop of links)
    // or something other than a regular file is there (a directory, a
    // device, a named pipe, a socket).
    explicit PendingFile(const std::string& target);
    ~PendingFile();  // removes the temporary file unless committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int descriptor() const { return fd; }
    const std::string& target() const { return targetPath; }

    // Writes all of `size` bytes. Throws ToolError.
    void write(const void* data, size_t size);
    // Flushes, closes and moves the file over its target; with `keepExisting`
    // a target that has appeared meanwhile is kept and the commit fails.
    // Throws ToolError.
    void commit(bool keepExisting = false);

private:
    void name();

    std::string targetPath;        // as given, for messages
    std::string finalPath;         // links followed: the file replaced
    std::string temporaryPattern;  // beside it, ending in XXXXXX
    std::string temporaryPath;     // empty while the file has no name
    int fd = -1;
    int slot = -1;  // in the interruption clean-up list
};

// Audio for standard output: written into an unnamed temporary file (which
// nothing can leave behind), whose finished bytes go out on commit, so that
// a container whose header is written last reaches a pipe whole.
class StandardOutput {
public:
    StandardOutput();  // throws ToolError
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    int descriptor() const { return fd; }
    // Copies the file to standard output. Throws ToolError (a closed pipe too).
    void commit();

private:
    int fd = -1;
};

// Installs the clean-up for every signal that would end the process (but
// SIGKILL): pending temporary files are removed, then the signal does what it
// did before. SIGPIPE and SIGXFSZ are ignored, so that the write they
// concern fails instead.
void removePendingFilesOnSignals();

// True when both paths lead to the same place: one existing file (same
// device and inode, through links too) or the same path not yet created
// (also where links to it lead).
bool samePlace(const std::string& a, const std::string& b);

}  // namespace render
