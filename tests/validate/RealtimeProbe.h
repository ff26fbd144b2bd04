#pragma once

// Watches what the module does on the calling thread: heap allocations,
// lock acquisitions and exceptions thrown (on glibc this program interposes
// malloc, operator new, the pthread lock calls and the C++ throw, so the
// module's calls come here first; on Windows it redirects the DLL's imports
// of the C library's allocation functions and of the kernel's locks, waits,
// events and exception raising), the floating-point control state a host
// sets, and the system calls of chosen threads (strace attached to them, on
// Linux).

#include <cstdint>
#include <string>
#include <vector>

namespace validate {
namespace probe {

// --- Calls on the armed threads ----------------------------------------------

// False where this program cannot interpose (other C libraries, sanitizer
// builds, which interpose themselves; on Windows until watchModule).
bool countingAvailable();
// Whether throws are seen (on Windows only where throwing raises an SEH
// exception, as on x86-64).
bool throwCountingAvailable();
// Windows: redirects the imports of the DLL that holds `address` to the
// counting functions. Elsewhere nothing is needed. False if it could not.
bool watchModule(void* address);

struct Counts {
    uint64_t allocations = 0;  // malloc, calloc, realloc, memalign family, operator new
    uint64_t locks = 0;        // mutex, rwlock and spin-lock acquisitions, semaphore waits
    uint64_t throws = 0;       // C++ exceptions thrown
    uint64_t osCalls = 0;      // Windows: waits, events, sleeps and C library output the DLL called
    Counts& operator+=(const Counts& o) {
        allocations += o.allocations;
        locks += o.locks;
        throws += o.throws;
        osCalls += o.osCalls;
        return *this;
    }
};

// Counts the calling thread's calls while alive. Armed scopes may nest.
class Armed {
public:
    Armed();
    ~Armed();
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// Everything counted on armed threads since the last reset.
Counts armedCounts();
void resetArmedCounts();

// Blocks and bytes allocated and not yet freed, process-wide.
int64_t liveBlocks();
int64_t liveBytes();

// --- Floating-point control ------------------------------------------------------

// False on targets without SSE control (the check is then left out).
bool fpControlAvailable();
// The control bits of MXCSR and the x87 control word, as one value (the
// sticky exception flags are not part of it).
uint32_t fpControl();
void setFpControl(uint32_t state);
// The host states the suite sets around calls: default, flush-to-zero with
// denormals-are-zero, and rounding toward zero.
std::vector<uint32_t> hostFpStates();

// --- System calls ----------------------------------------------------------------

long threadId();  // the kernel's id of the calling thread, for the tracer

// strace -c attached to a set of threads for a phase.
class SyscallTrace {
public:
    SyscallTrace() = default;
    ~SyscallTrace();
    SyscallTrace(const SyscallTrace&) = delete;
    SyscallTrace& operator=(const SyscallTrace&) = delete;

    // Attaches to the threads and returns once tracing runs; false with the
    // reason when tracing is not possible here.
    bool start(const std::vector<long>& threads, std::string& why);
    // Detaches; the total number of system calls the threads made since
    // start and their names with counts ("futex 3, write 1").
    bool stop(long& total, std::string& names, std::string& why);

private:
    long tracer = 0;
    size_t traced = 0;
    std::string summaryPath;
};

}  // namespace probe
}  // namespace validate
