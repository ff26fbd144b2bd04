#include "tools/render/SafeOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <iterator>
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
enum SlotState : int { kFree, kFilling, kInUse };
char pendingPaths[kSlots][PATH_MAX];
std::atomic<int> slotState[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// The signals whose default action ends the process, but for SIGKILL, which
// cannot be caught, and SIGPIPE and SIGXFSZ, which are ignored (a write then
// fails with an error of its own). The first ones can arrive at any time;
// the others come from a fault of the process itself.
constexpr int kAsynchronousSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int kFaultSignals[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// What each signal did before the clean-up was installed.
struct sigaction previousActions[NSIG];

std::vector<int> endingSignals() {
    std::vector<int> signals(std::begin(kAsynchronousSignals), std::end(kAsynchronousSignals));
    signals.insert(signals.end(), std::begin(kFaultSignals), std::end(kFaultSignals));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
    return signals;
}

// The signals that may arrive between creating a file and listing it.
sigset_t asynchronousSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kAsynchronousSignals) sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
    return set;
}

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
    // Back to what the signal did before (the default, or a handler installed
    // earlier such as a sanitizer's), and again: it is blocked until this
    // handler returns, and a fault recurs at its instruction.
    ::sigaction(signal, &previousActions[signal], nullptr);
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
    temporaryPattern = (directory / ("." + path.filename().string() + ".partial-XXXXXX")).string();
    // A file without a name until it is finished: nothing is left of it
    // however the process ends, SIGKILL too. It is named on commit through
    // /proc/self/fd; without O_TMPFILE or /proc, a named file, which the
    // signal handler removes.
    if (::access("/proc/self/fd", X_OK) == 0)
        fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, creationMode());
    if (fd >= 0) return;

    std::vector<char> pattern(temporaryPattern.begin(), temporaryPattern.end());
    pattern.push_back(0);
    // No signal between creating the file and listing it for clean-up.
    const sigset_t interruptions = asynchronousSignals();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &interruptions, &previous);
    fd = ::mkstemp(pattern.data());
    const int reason = errno;
    if (fd >= 0) {
        temporaryPath = pattern.data();
        slot = claimSlot(temporaryPath);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) cannotWrite(target, std::strerror(reason));
    ::fchmod(fd, creationMode());  // mkstemp's 0600 would make the result private
}

void PendingFile::name() {
    // A fresh name beside the target, listed for clean-up as it appears.
    const std::string descriptorPath = "/proc/self/fd/" + std::to_string(fd);
    const sigset_t interruptions = asynchronousSignals();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryPattern;
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (size_t i = name.size() - 6; i < name.size(); ++i) name[i] = letters[random() % (sizeof letters - 1)];
        sigset_t previous;
        ::pthread_sigmask(SIG_BLOCK, &interruptions, &previous);
        const int linked = ::linkat(AT_FDCWD, descriptorPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        const int reason = errno;
        if (linked == 0) {
            temporaryPath = name;
            slot = claimSlot(temporaryPath);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (linked == 0) return;
        if (reason != EEXIST) cannotWrite(targetPath, std::strerror(reason));
    }
    cannotWrite(targetPath, std::strerror(EEXIST));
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
    if (temporaryPath.empty()) name();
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

void removePendingFilesOnSignals() {
    // A closed pipe or a file-size limit fails the write that meets it, which
    // the writer reports, instead of ending the process: the other files of
    // a batch are still written when its summaries go nowhere.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = removePendingAndStop;
    sigfillset(&action.sa_mask);
    for (int signal : endingSignals()) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0) continue;
        // A signal the process was started to ignore (nohup) stays ignored.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
        previousActions[signal] = previous;
        ::sigaction(signal, &action, nullptr);
    }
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
