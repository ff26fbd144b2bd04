#include "tools/render/SafeOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tools/render/Errors.h"

namespace render {
namespace {

// Temporary files to remove if a signal ends the process, claimed by the
// files of a batch from several threads. A slot is claimed (free -> filling),
// its path written, then marked in use; the handler only reads slots in use.
// Lock-free atomics, so that the handler may read them.
constexpr int kSlots = 1024;
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};
enum SlotState : int { kFree, kFilling, kInUse };
char pendingPaths[kSlots][PATH_MAX];
std::atomic<int> slotState[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

int claimSlot(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slotState[i].compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
        slotState[i].store(kInUse);
        return i;
    }
    return -1;
}

void freeSlot(int slot) {
    if (slot >= 0) slotState[slot].store(kFree);
}

extern "C" void removePendingAndStop(int signal) {
    for (int i = 0; i < kSlots; ++i)
        if (slotState[i].load() == kInUse) ::unlink(pendingPaths[i]);
    // The disposition is back to the default (SA_RESETHAND): the raised
    // signal ends the process once this handler returns.
    ::raise(signal);
}

[[noreturn]] void cannotWrite(const std::string& target, const std::string& reason) {
    throw ToolError("cannot write " + target + ": " + reason);
}

// The file a path names once symbolic links are followed to their end: the
// last link's destination even where that does not exist yet. Relative
// destinations are taken from the link's own directory.
std::filesystem::path finalTarget(const std::string& target) {
    namespace fs = std::filesystem;
    constexpr int kMostLinks = 40;  // as the kernel allows before ELOOP
    fs::path path(target);
    for (int followed = 0;; ++followed) {
        struct stat status{};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        if (followed == kMostLinks) cannotWrite(target, std::strerror(ELOOP));
        std::vector<char> destination(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(path.c_str(), destination.data(), destination.size());
        if (length < 0) cannotWrite(target, std::strerror(errno));
        if (static_cast<size_t>(length) >= destination.size()) cannotWrite(target, std::strerror(ENAMETOOLONG));
        const fs::path next(std::string(destination.data(), static_cast<size_t>(length)));
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
}

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

mode_t creationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

PendingFile::PendingFile(const std::string& target) : targetPath(target) {
    namespace fs = std::filesystem;
    if (fs::path(target).filename().empty()) cannotWrite(target, "it is a directory");
    // The new file replaces the one the target leads to, so a link stays a
    // link and its target receives the output.
    const fs::path path = finalTarget(target);
    struct stat status{};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        // Nor is a device, a pipe or a socket replaced by a regular file.
        const std::string kind = kindOf(status.st_mode);
        const std::string what =
            path.string() == target ? "it is " + kind : "it leads to " + path.string() + ", " + kind;
        cannotWrite(target, S_ISDIR(status.st_mode) ? what : what + ", not a regular file");
    }
    finalPath = path.string();

    const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string name = (directory / ("." + path.filename().string() + ".partial-XXXXXX")).string();
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back(0);
    // No interruption between creating the file and listing it for clean-up.
    sigset_t interruptions, previous;
    sigemptyset(&interruptions);
    for (int signal : kInterruptions) sigaddset(&interruptions, signal);
    ::sigprocmask(SIG_BLOCK, &interruptions, &previous);
    fd = ::mkstemp(pattern.data());
    const int reason = errno;
    if (fd >= 0) {
        temporaryPath = pattern.data();
        slot = claimSlot(temporaryPath);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) cannotWrite(target, std::strerror(reason));
    ::fchmod(fd, creationMode());  // mkstemp's 0600 would make the result private
}

PendingFile::~PendingFile() {
    if (fd >= 0) ::close(fd);
    if (!temporaryPath.empty()) ::unlink(temporaryPath.c_str());
    freeSlot(slot);
}

void PendingFile::write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) cannotWrite(targetPath, std::strerror(written < 0 ? errno : EIO));
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

void PendingFile::commit(bool keepExisting) {
    if (::fsync(fd) != 0 && errno != EINVAL) cannotWrite(targetPath, std::strerror(errno));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) cannotWrite(targetPath, std::strerror(errno));
    if (keepExisting) {
        // A link fails where a file already is; the temporary name then goes.
        if (::link(temporaryPath.c_str(), finalPath.c_str()) != 0) {
            if (errno == EEXIST) throw ToolError(targetPath + " exists (not replaced: --no-clobber)");
            cannotWrite(targetPath, std::strerror(errno));
        }
        ::unlink(temporaryPath.c_str());
    } else if (::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
        cannotWrite(targetPath, std::strerror(errno));
    }
    temporaryPath.clear();
    freeSlot(slot);
    slot = -1;
}

StandardOutput::StandardOutput() {
    const char* folder = std::getenv("TMPDIR");
    const std::string directory = folder && *folder ? folder : "/tmp";
    fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Without O_TMPFILE: a named file, unlinked at once.
        std::string name = directory + "/.ensemblix-render-XXXXXX";
        fd = ::mkstemp(name.data());
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) throw ToolError("cannot make a temporary file in " + directory + ": " + std::strerror(errno));
}

StandardOutput::~StandardOutput() {
    if (fd >= 0) ::close(fd);
}

void StandardOutput::commit() {
    if (::lseek(fd, 0, SEEK_SET) != 0) cannotWrite("standard output", std::strerror(errno));
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) cannotWrite("standard output", std::strerror(errno));
        if (got == 0) return;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(STDOUT_FILENO, buffer.data() + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) cannotWrite("standard output", std::strerror(written < 0 ? errno : EIO));
            done += written;
        }
    }
}

void removePendingFilesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = removePendingAndStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kInterruptions) ::sigaction(signal, &action, nullptr);
}

bool samePlace(const std::string& a, const std::string& b) {
    struct stat first{};
    struct stat second{};
    const bool firstExists = ::stat(a.c_str(), &first) == 0;
    const bool secondExists = ::stat(b.c_str(), &second) == 0;
    if (firstExists || secondExists)
        return firstExists && secondExists && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    // Neither exists: the same file once links (dangling ones too) are followed.
    std::error_code error;
    const auto canonicalA = std::filesystem::weakly_canonical(std::filesystem::absolute(finalTarget(a)), error);
    const auto canonicalB = std::filesystem::weakly_canonical(std::filesystem::absolute(finalTarget(b)), error);
    return canonicalA == canonicalB;
}

}  // namespace render
