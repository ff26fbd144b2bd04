/*
 * Counts heap allocations, lock attempts, throws and some waiting calls made by threads while they
 * hold an Armed object, and keeps totals of live heap blocks. Replacement functions supply the
 * numbers: glibc builds without a sanitizer define them for the whole process, while on Windows
 * watchModule patches one module's import table. Replacements report to the note functions and
 * forward to the real ones; armedCounts reads the shared atomics. Separate helpers read and set
 * the floating-point control state, and on Linux SyscallTrace attaches strace to given threads,
 * where start must succeed before stop can read a summary.
 */
#include "tests/validate/RealtimeProbe.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define VALIDATE_X86 1
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers replace the allocator and lock functions themselves, so neither the interposed
// functions nor the import patching is built alongside them.
#define VALIDATE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VALIDATE_SANITIZED 1
#endif
#endif

#if defined(__linux__) && defined(__GLIBC__) && !defined(VALIDATE_SANITIZED)
// Needs glibc because the replacements forward to its __libc_ entry points and use
// malloc_usable_size.
#define VALIDATE_INTERPOSE 1
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(__linux__)
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

namespace validate {
namespace probe {

namespace {
// Per thread, so work done by other threads is not charged to the armed one. It is a depth and not
// a flag, so nested Armed objects stay armed until the outermost is gone.
thread_local int armedDepth = 0;
std::atomic<uint64_t> armedAllocations{0};
std::atomic<uint64_t> armedLocks{0};
std::atomic<uint64_t> armedThrows{0};
std::atomic<uint64_t> armedOsCalls{0};
std::atomic<bool> moduleWatched{false};
// Live totals change whether or not a thread is armed. They are signed because a block that was
// never counted may still be freed through a counted function, which takes the total below zero
// instead of wrapping.
std::atomic<int64_t> blocksLive{0};
std::atomic<int64_t> bytesLive{0};
}  // namespace

// Hooks for the interposed functions below.
inline void noteAllocation(void* p) {
    if (!p) return;
    blocksLive.fetch_add(1, std::memory_order_relaxed);
#if VALIDATE_INTERPOSE
    // Uses the usable size, not the requested one, because noteFree has only the pointer to go by.
    // If a request for 10 bytes yields 24 usable ones, 24 are added now and 24 subtracted later.
    bytesLive.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
#endif
    if (armedDepth) armedAllocations.fetch_add(1, std::memory_order_relaxed);
}
// Must run before the block is really released, since the usable size can only be asked of a live
// block. Frees lower the live totals but have no armed counter.
inline void noteFree(void* p) {
    if (!p) return;
    blocksLive.fetch_sub(1, std::memory_order_relaxed);
#if VALIDATE_INTERPOSE
    bytesLive.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
#endif
}
inline void noteLock() {
    if (armedDepth) armedLocks.fetch_add(1, std::memory_order_relaxed);
}
inline void noteThrow() {
    if (armedDepth) armedThrows.fetch_add(1, std::memory_order_relaxed);
}
// Called by the Windows wrappers below; on Linux, system calls are measured through SyscallTrace
// instead.
inline void noteOsCall() {
    if (armedDepth) armedOsCalls.fetch_add(1, std::memory_order_relaxed);
}

// Tells whether zero counts mean anything. With interposition that is settled at build time,
// otherwise it depends on an earlier successful watchModule.
bool countingAvailable() {
#if VALIDATE_INTERPOSE
    return true;
#else
    return moduleWatched.load();
#endif
}

bool throwCountingAvailable() {
#if VALIDATE_INTERPOSE
    return true;
#elif defined(_WIN64)
    // Throws are seen through the RaiseException import here, so this too needs a watched module.
    return moduleWatched.load();
#else
    return false;
#endif
}

// Constructor and destructor must run on the same thread, because each changes that thread's own
// depth.
Armed::Armed() { ++armedDepth; }
Armed::~Armed() { --armedDepth; }

// Loads the four counters one after another, so the result is a consistent set only when no armed
// thread is running meanwhile.
Counts armedCounts() {
    Counts c;
    c.allocations = armedAllocations.load();
    c.locks = armedLocks.load();
    c.throws = armedThrows.load();
    c.osCalls = armedOsCalls.load();
    return c;
}

// Leaves the live block and byte totals alone, as those have to keep matching the blocks still
// allocated.
void resetArmedCounts() {
    armedAllocations = 0;
    armedLocks = 0;
    armedThrows = 0;
    armedOsCalls = 0;
}

int64_t liveBlocks() { return blocksLive.load(); }
int64_t liveBytes() { return bytesLive.load(); }

// --- Windows: the DLL's imports ----------------------------------------------------

#if defined(_WIN32)
namespace {

using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
using FreeFn = void(__cdecl*)(void*);
using StrdupFn = char*(__cdecl*)(const char*);
using CritFn = void(WINAPI*)(LPCRITICAL_SECTION);
using TryCritFn = BOOL(WINAPI*)(LPCRITICAL_SECTION);
using WaitFn = DWORD(WINAPI*)(HANDLE, DWORD);
using WaitManyFn = DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD);
using SleepFn = void(WINAPI*)(DWORD);
using HandleFn = BOOL(WINAPI*)(HANDLE);
using ReleaseFn = BOOL(WINAPI*)(HANDLE, LONG, LPLONG);
using RaiseFn = void(WINAPI*)(DWORD, DWORD, DWORD, const ULONG_PTR*);
using CrtLockFn = void(__cdecl*)(int);

// Null until watchModule finds the matching import. A wrapper is reached only through a patched
// slot, and its pointer is stored before the slot is changed.
MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
FreeFn realFree;
StrdupFn realStrdup;
CritFn realEnter;
TryCritFn realTryEnter;
WaitFn realWait;
WaitManyFn realWaitMany;
SleepFn realSleep;
HandleFn realSetEvent, realResetEvent;
ReleaseFn realReleaseSemaphore;
RaiseFn realRaise;
CrtLockFn realCrtLock;

void* __cdecl countedMalloc(size_t n) {
    void* p = realMalloc(n);
    noteAllocation(p);
    return p;
}
void* __cdecl countedCalloc(size_t n, size_t size) {
    void* p = realCalloc(n, size);
    noteAllocation(p);
    return p;
}
void* __cdecl countedRealloc(void* old, size_t n) {
    // Counted as a free first, then as an allocation. When realloc fails with a nonzero size the
    // old block survives and is counted again, so a total of 5 goes to 4 and back to 5; with size
    // 0 a null result means the block is gone.
    noteFree(old);
    void* p = realRealloc(old, n);
    if (p)
        noteAllocation(p);
    else if (old && n)
        noteAllocation(old);
    return p;
}
void __cdecl countedFree(void* p) {
    noteFree(p);
    realFree(p);
}
char* __cdecl countedStrdup(const char* s) {
    char* p = realStrdup(s);
    noteAllocation(p);
    return p;
}
void WINAPI countedEnter(LPCRITICAL_SECTION c) {
    noteLock();
    realEnter(c);
}
BOOL WINAPI countedTryEnter(LPCRITICAL_SECTION c) {
    noteLock();
    return realTryEnter(c);
}
void __cdecl countedCrtLock(int n) {
    noteLock();
    realCrtLock(n);
}
DWORD WINAPI countedWait(HANDLE h, DWORD ms) {
    // A wait both blocks like a lock and enters the system, so it raises two counters.
    noteLock();
    noteOsCall();
    return realWait(h, ms);
}
DWORD WINAPI countedWaitMany(DWORD n, const HANDLE* h, BOOL all, DWORD ms) {
    noteLock();
    noteOsCall();
    return realWaitMany(n, h, all, ms);
}
void WINAPI countedSleep(DWORD ms) {
    noteOsCall();
    realSleep(ms);
}
BOOL WINAPI countedSetEvent(HANDLE h) {
    noteOsCall();
    return realSetEvent(h);
}
BOOL WINAPI countedResetEvent(HANDLE h) {
    noteOsCall();
    return realResetEvent(h);
}
BOOL WINAPI countedReleaseSemaphore(HANDLE h, LONG n, LPLONG previous) {
    noteOsCall();
    return realReleaseSemaphore(h, n, previous);
}
void WINAPI countedRaise(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* args) {
    noteThrow();
    realRaise(code, flags, count, args);
}

// Ties an import name to its wrapper and to the variable that receives the real address. The
// wrapper must have the same signature and calling convention as the function it replaces.
struct Redirect {
    const char* name;
    void* replacement;
    void** original;
};

const Redirect kRedirects[] = {
    {"malloc", reinterpret_cast<void*>(countedMalloc), reinterpret_cast<void**>(&realMalloc)},
    {"calloc", reinterpret_cast<void*>(countedCalloc), reinterpret_cast<void**>(&realCalloc)},
    {"realloc", reinterpret_cast<void*>(countedRealloc), reinterpret_cast<void**>(&realRealloc)},
    {"free", reinterpret_cast<void*>(countedFree), reinterpret_cast<void**>(&realFree)},
    {"_strdup", reinterpret_cast<void*>(countedStrdup), reinterpret_cast<void**>(&realStrdup)},
    {"EnterCriticalSection", reinterpret_cast<void*>(countedEnter), reinterpret_cast<void**>(&realEnter)},
    {"TryEnterCriticalSection", reinterpret_cast<void*>(countedTryEnter), reinterpret_cast<void**>(&realTryEnter)},
    {"_lock", reinterpret_cast<void*>(countedCrtLock), reinterpret_cast<void**>(&realCrtLock)},
    {"WaitForSingleObject", reinterpret_cast<void*>(countedWait), reinterpret_cast<void**>(&realWait)},
    {"WaitForMultipleObjects", reinterpret_cast<void*>(countedWaitMany), reinterpret_cast<void**>(&realWaitMany)},
    {"Sleep", reinterpret_cast<void*>(countedSleep), reinterpret_cast<void**>(&realSleep)},
    {"SetEvent", reinterpret_cast<void*>(countedSetEvent), reinterpret_cast<void**>(&realSetEvent)},
    {"ResetEvent", reinterpret_cast<void*>(countedResetEvent), reinterpret_cast<void**>(&realResetEvent)},
    {"ReleaseSemaphore", reinterpret_cast<void*>(countedReleaseSemaphore), reinterpret_cast<void**>(&realReleaseSemaphore)},
    {"RaiseException", reinterpret_cast<void*>(countedRaise), reinterpret_cast<void**>(&realRaise)},
};

}  // namespace
#endif

bool watchModule(void* address) {
#if defined(_WIN32) && !defined(VALIDATE_SANITIZED)
    HMODULE module = nullptr;
    // Finds the module from any address inside it. The reference count is left unchanged, so there
    // is no handle to release afterwards.
    if (!address || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<LPCSTR>(address), &module))
        return false;
    // A module handle is its load address, and the offsets in its headers are relative to that.
    BYTE* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return false;
    int redirected = 0;
    // The descriptor table ends with an all-zero entry, recognised by its empty Name.
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        // Two parallel arrays are walked together: after loading, FirstThunk holds the resolved
        // addresses that calls go through, while OriginalFirstThunk still holds the names. Some
        // modules have no second array, hence the fallback.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        for (; names->u1.AddressOfData; ++names, ++slot) {
            // Imports by ordinal carry no name to compare, so they are left as they are.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<const char*>(reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            for (const Redirect& r : kRedirects) {
                if (std::strcmp(name, r.name) != 0) continue;
                DWORD old = 0;
                // Import slots usually sit in read-only memory. If the protection cannot be
                // changed, this slot keeps its real function and is not counted as redirected.
                if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old)) break;
                *r.original = reinterpret_cast<void*>(slot->u1.Function);
                slot->u1.Function = reinterpret_cast<ULONG_PTR>(r.replacement);
                // Puts the former protection back. The last argument is only there because the
                // call requires somewhere to store the previous value.
                VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
                ++redirected;
                break;
            }
        }
    }
    // Both malloc and free must have been found, since live totals need both sides. A module that
    // brings its own C runtime imports neither and is reported as not watched.
    moduleWatched = redirected > 0 && realMalloc && realFree;
    return moduleWatched.load();
#else
    (void)address;
    // Nothing is patched in this build; countingAvailable still decides whether counts can be
    // used.
    return true;
#endif
}

// --- Floating-point control ------------------------------------------------------

bool fpControlAvailable() {
#if VALIDATE_X86
    return true;
#else
    return false;
#endif
}

uint32_t fpControl() {
#if VALIDATE_X86
    uint32_t state = _mm_getcsr() & ~0x3Fu;  // control bits only, not the sticky exception flags
#if defined(__GNUC__)
    // The x87 unit has its own control word, kept in the upper half. With 0x037F there and 0x1F80
    // in MXCSR the result is 0x037F1F80, so a change to either unit alters the value.
    uint16_t cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    state |= static_cast<uint32_t>(cw) << 16;
#endif
    return state;
#else
    return 0;
#endif
}

void setFpControl(uint32_t state) {
#if VALIDATE_X86
    // Only the lower half belongs to MXCSR. The mask is needed because setting its reserved upper
    // bits raises a processor fault.
    _mm_setcsr(state & 0xFFFFu);
#else
    (void)state;
#endif
}

std::vector<uint32_t> hostFpStates() {
    // The low six flag bits are clear in each value, so fpControl gives the same lower half back
    // after setFpControl. The second is 0x9FC0 and the third 0x7F80.
    return {0x1F80u,           // all exceptions masked, round to nearest
            0x1F80u | 0x8040u, // flush to zero, denormals are zero
            0x1F80u | 0x6000u};  // round toward zero
}

// --- System calls ----------------------------------------------------------------

long threadId() {
#if defined(__linux__)
    // The kernel's thread number, not a pthread_t, because strace -p and the /proc task
    // directories expect that one.
    return static_cast<long>(syscall(SYS_gettid));
#else
    return 0;
#endif
}

#if defined(__linux__)
namespace {

// Looks for an executable the way a shell does, including the rule that an empty PATH entry means
// the current directory: ":/usr/bin" tries ./strace and then /usr/bin/strace.
bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string file = (dir.empty() ? "." : dir) + "/" + program;
        if (access(file.c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Returns the id of the process tracing the thread, 0 for none and -1 when its status cannot be
// opened, for example after it has ended. Neither of those can equal a real tracer's id.
long tracerOf(long tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) break;
    std::fclose(f);
    return tracer;
}

// A file that cannot be opened reads as empty text; stop then finds no detach messages and fails,
// instead of reporting zero calls.
std::string fileText(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace
#endif

SyscallTrace::~SyscallTrace() {
#if defined(__linux__)
    // Still positive when start succeeded or timed out and stop was not called. The tracer is
    // killed and reaped before the files go, so it cannot write to them afterwards and leaves no
    // zombie.
    if (tracer > 0) {
        kill(static_cast<pid_t>(tracer), SIGKILL);
        waitpid(static_cast<pid_t>(tracer), nullptr, 0);
    }
    if (!summaryPath.empty()) {
        std::remove(summaryPath.c_str());
        std::remove((summaryPath + ".log").c_str());
    }
#endif
}

bool SyscallTrace::start(const std::vector<long>& threads, std::string& why) {
#if defined(__linux__)
    if (!onPath("strace")) {
        why = "strace not installed";
        return false;
    }
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // let the tracer attach without being our parent
    char pattern[] = "/tmp/validate-strace-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
        why = "cannot create a temporary file";
        return false;
    }
    // Only the reserved name is needed, as strace opens the file itself.
    close(fd);
    // Stored before anything else can fail, so the destructor removes the files on every later
    // path.
    summaryPath = pattern;
    const std::string logPath = summaryPath + ".log";

    // Asks for a summary table only and adds one -p per thread: threads 101 and 102 end the
    // command with "-p 101 -p 102".
    std::vector<std::string> args = {"strace", "-c", "-o", summaryPath};
    for (long t : threads) {
        args.push_back("-p");
        args.push_back(std::to_string(t));
    }
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error goes to the log, since strace writes its attach and detach messages there.
    // Both start and stop read them.
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "strace", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        why = "cannot start strace";
        return false;
    }
    tracer = pid;
    // stop compares this with the number of detach messages.
    traced = threads.size();
    // Wait until every thread is traced (or strace gives up).
    for (int tries = 0; tries < 1000; ++tries) {
        bool all = true;
        // The kernel's record is checked for each thread, because a running strace process does
        // not yet mean that it has attached. An empty thread list passes at once.
        for (long t : threads) all = all && tracerOf(t) == tracer;
        if (all) return true;
        int status = 0;
        // strace has exited and this call has reaped it, so the id is cleared; otherwise stop or
        // the destructor could signal an unrelated process that reuses it.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            tracer = 0;
            std::string log = fileText(logPath);
            while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
            why = "strace could not attach" + (log.empty() ? std::string() : ": " + log.substr(0, 200));
            return false;
        }
        // 10 ms a round, so 1000 rounds make the 10 s named below. On that timeout the tracer id
        // stays set and the destructor ends the process.
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    why = "strace did not attach within 10 s";
    return false;
#else
    (void)threads;
    why = "system-call tracing is available on Linux only";
    return false;
#endif
}

// Ends the trace and reads the result. Names receives entries such as "read 10, futex 4" and total
// their sum; a false return means the numbers are unusable and why says the reason.
bool SyscallTrace::stop(long& total, std::string& names, std::string& why) {
#if defined(__linux__)
    total = -1;
    names.clear();
    if (tracer <= 0) {
        why = "no tracer";
        return false;
    }
    // An interrupt makes strace detach and write its summary, which a kill would prevent. Waiting
    // for its exit ensures both files are complete before they are read.
    kill(static_cast<pid_t>(tracer), SIGINT);
    int status = 0;
    waitpid(static_cast<pid_t>(tracer), &status, 0);
    tracer = 0;
    // strace reports each thread's detachment on its log; without those the
    // (possibly empty) summary is not to be trusted.
    const std::string log = fileText(summaryPath + ".log");
    size_t detached = 0;
    for (size_t at = log.find("detached"); at != std::string::npos; at = log.find("detached", at + 1)) ++detached;
    if (detached < traced) {
        why = "strace did not detach from every thread";
        return false;
    }
    // strace -c: a header, rows "% time seconds usecs/call calls [errors] syscall", a rule, "... total".
    std::stringstream summary(fileText(summaryPath));
    std::string line;
    bool sawHeader = false;
    while (std::getline(summary, line)) {
        if (line.find("% time") != std::string::npos) {
            sawHeader = true;
            continue;
        }
        // Skips anything before the header, blank lines and the dashed rules.
        if (!sawHeader || line.empty() || line[0] == '-') continue;
        std::stringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word) f.push_back(word);
        // A row has five words, or six when its errors column is filled. The call count is the
        // fourth in both, and the name is always the last: "60.00 0.000030 3 10 read" gives 10 and
        // read.
        if (f.size() < 5) continue;
        const long calls = std::atol(f[3].c_str());
        if (f.back() == "total") {
            total = calls;
        } else {
            names += (names.empty() ? "" : ", ") + f.back() + " " + std::to_string(calls);
        }
    }
    if (!sawHeader) {
        // No summary table: strace prints none when the threads made no call at all.
        total = 0;
    } else if (total < 0) {
        // The table had no total row that the loop accepted, so the sum is rebuilt from the
        // collected names: "read 10, futex 4" splits at the comma and adds up to 14.
        total = 0;
        for (std::stringstream rows(names); std::getline(rows, line, ',');) {
            const size_t space = line.rfind(' ');
            if (space != std::string::npos) total += std::atol(line.c_str() + space + 1);
        }
    }
    return true;
#else
    (void)total;
    (void)names;
    why = "system-call tracing is available on Linux only";
    return false;
#endif
}

}  // namespace probe
}  // namespace validate

// --- Interposed functions ----------------------------------------------------------
//
// This program is linked with its symbols exported, so these definitions come
// before the C library's for every module in the process. Each forwards to
// the C library and reports the call.

#if VALIDATE_INTERPOSE

extern "C" {
// These glibc entry points reach the heap directly. Looking up the real functions with dlsym would
// be a problem inside malloc, as the lookup may itself allocate.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) noexcept {
    void* p = __libc_malloc(size);
    validate::probe::noteAllocation(p);
    return p;
}

void* calloc(size_t n, size_t size) noexcept {
    void* p = __libc_calloc(n, size);
    validate::probe::noteAllocation(p);
    return p;
}

void* realloc(void* old, size_t size) noexcept {
    // The old block's size has to be read before the call, because the pointer may be invalid
    // afterwards.
    validate::probe::noteFree(old);
    void* p = __libc_realloc(old, size);
    if (p)
        validate::probe::noteAllocation(p);
    else if (old && size)
        validate::probe::noteAllocation(old);  // the old block stays
    return p;
}

void free(void* p) noexcept {
    validate::probe::noteFree(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    validate::probe::noteAllocation(p);
    return p;
}

// Goes through memalign, which does the counting; a note here would count the block twice.
// posix_memalign, valloc and pvalloc rely on the same.
void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    // Reports errors by return value and leaves out untouched. With 8-byte pointers, 4 fails the
    // first test and 24 the second, since 24 & 23 is 16; 64 passes both.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* p = memalign(alignment, size);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}

void* valloc(size_t size) noexcept { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(size_t size) noexcept {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages a request for 5000 becomes 8192.
    return memalign(page, (size + page - 1) / page * page);
}
}  // extern "C"

// operator new and delete: the same heap, counted once.
void* operator new(size_t size) {
    // Calls the heap directly and not the malloc above, which would count the block as well. A
    // size of 0 becomes 1 so that a null result can only mean failure.
    void* p = __libc_malloc(size ? size : 1);
    // This throw passes through __cxa_throw below, so on an armed thread it is counted as a throw.
    if (!p) throw std::bad_alloc();
    validate::probe::noteAllocation(p);
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    void* p = __libc_malloc(size ? size : 1);
    validate::probe::noteAllocation(p);
    return p;
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// All forms of delete end in the free above, which matches blocks from __libc_malloc and lowers
// the live totals once.
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

// Locks: counted, then the C library's.
namespace {
// RTLD_NEXT searches the modules after this one, which skips the replacement and finds the
// library's own function.
template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

// Defines a replacement under the library's own name. The real address is looked up on the first
// call and kept, and the lock is noted before forwarding, so a try-lock that fails counts as well.
#define VALIDATE_FORWARD(ret, name, params, args)                                   \
    extern "C" ret name params noexcept {                                          \
        static const auto real = next<ret(*) params>(#name);                       \
        validate::probe::noteLock();                                               \
        return real args;                                                          \
    }

// Only functions that acquire are listed; releasing is not counted. The parameter list must repeat
// the library's prototype, because it also forms the type of the forwarded pointer.
VALIDATE_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
VALIDATE_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
VALIDATE_FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
VALIDATE_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
VALIDATE_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
VALIDATE_FORWARD(int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
VALIDATE_FORWARD(int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
VALIDATE_FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * l), (l))
VALIDATE_FORWARD(int, pthread_spin_trylock, (pthread_spinlock_t * l), (l))
VALIDATE_FORWARD(int, sem_wait, (sem_t * s), (s))
VALIDATE_FORWARD(int, sem_trywait, (sem_t * s), (s))
VALIDATE_FORWARD(int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))

// Exceptions: counted, then thrown by the runtime.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destructor)(void*)) {
    using Throw = void (*)(void*, void*, void (*)(void*));
    // Looked up once, at the first throw, and kept for later ones.
    static const Throw real = next<Throw>("__cxa_throw");
    validate::probe::noteThrow();
    real(object, type, destructor);
    // Not reached, as the runtime's function does not return, but the compiler cannot tell that
    // from a plain function pointer and this function is declared noreturn.
    std::abort();
}

#endif  // VALIDATE_INTERPOSE
