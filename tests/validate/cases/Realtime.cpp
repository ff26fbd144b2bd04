// Real-time safety: while one thread processes and another automates
// parameters and switches programs, neither makes a heap allocation, takes a
// lock, throws or makes a system call inside the module, and every call
// leaves the floating-point control state as the host set it.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The pause instruction runs in user space, so a spinning thread under trace adds nothing to the
// system-call count.
#define VALIDATE_PAUSE() _mm_pause()
#else
// Without the x86 instruction the macro still has to be an expression, because it forms the whole
// body of the loop in spinUntil.
#define VALIDATE_PAUSE() ((void)0)
#endif
#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "shell/EnsembleEffect.h"
#include "tests/validate/EditorHost.h"
#include "tests/validate/Harness.h"
#include "tests/validate/RealtimeProbe.h"

namespace validate {
namespace {

// Waits without a system call.
void spinUntil(const std::atomic<int>& stage, int value) {
    while (stage.load(std::memory_order_acquire) < value) VALIDATE_PAUSE();
}

// The fields are plain because each has one writer while the phase runs: the audio thread writes
// blocks and nonFinite, the control thread writes parameterCalls and programCalls. The caller
// reads them after both joins. The two floating-point counts are bumped by both threads, so they
// are collected in atomics and copied here at the end.
struct PhaseResult {
    long blocks = 0;
    long parameterCalls = 0;
    long programCalls = 0;
    long fpChecks = 0;
    long fpChanged = 0;
    size_t nonFinite = 0;
};

// The processing-only phase. `trace` (may be null) is attached to both
// threads before they start and stopped after both have finished.
PhaseResult runPhase(vsthost::Plugin& plugin, const Setup& setup, const std::vector<float>& input, int blocks,
                     probe::SyscallTrace* trace, long& syscalls, std::string& names, std::string& why) {
    PhaseResult result;
    std::atomic<int> stage{0};  // 1 start, 2 released
    // Each thread stores its id before it increments ready, so both ids are valid once runPhase
    // sees ready reach 2.
    std::atomic<long> audioThread{0}, controlThread{0};
    std::atomic<int> ready{0};
    std::atomic<bool> audioDone{false}, controlDone{false};
    const std::vector<uint32_t> states = probe::hostFpStates();
    const bool fp = probe::fpControlAvailable();
    std::atomic<long> fpChanged{0}, fpChecks{0};

    std::thread audio([&] {
        const int n = setup.blockSize;
        // The buffers are allocated before the thread reports ready, so neither the trace nor the
        // armed scope sees these allocations.
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n)), ol(static_cast<size_t>(n)), orr(static_cast<size_t>(n));
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        audioThread = probe::threadId();
        ready.fetch_add(1);
        spinUntil(stage, 1);
        size_t pos = 0;
        for (int b = 0; b < blocks; ++b) {
            for (int k = 0; k < n; ++k) {
                l[static_cast<size_t>(k)] = r[static_cast<size_t>(k)] = input[pos];
                // The input repeats for as many blocks as asked. The modulo needs a non-empty
                // input.
                pos = (pos + 1) % input.size();
            }
            // Block b runs under state b modulo the number of states, so successive blocks move
            // through the host states in turn.
            const uint32_t host = states[static_cast<size_t>(b) % states.size()];
            if (fp) probe::setFpControl(host);
            // The reference is read back from the control register after setting it, so the later
            // comparison is with what the register really holds and not with the requested value.
            const uint32_t before = probe::fpControl();
            {
                // The armed scope encloses the module's call alone. The sample copying, the
                // atomics and the finite check of this loop stay outside the counts.
                probe::Armed armed;
                plugin.processReplacing(in, out, n);
            }
            if (fp) {
                fpChecks.fetch_add(1, std::memory_order_relaxed);
                if (probe::fpControl() != before) fpChanged.fetch_add(1, std::memory_order_relaxed);
            }
            // Each comparison adds 0 or 1, so a frame with both channels bad counts as 2.
            for (int k = 0; k < n; ++k)
                result.nonFinite += !std::isfinite(ol[static_cast<size_t>(k)]) + !std::isfinite(orr[static_cast<size_t>(k)]);
        }
        if (fp) probe::setFpControl(states[0]);
        result.blocks = blocks;
        // This store ends the control thread's loop. It comes after the last block, so parameter
        // and program calls run against processing for the whole phase.
        audioDone = true;
        // The thread stays alive and spins until the trace has been stopped. Returning here would
        // let the system calls of thread exit be counted against the module.
        spinUntil(stage, 2);
    });
    std::thread control([&] {
        controlThread = probe::threadId();
        ready.fetch_add(1);
        spinUntil(stage, 1);
        long i = 0;
        while (!audioDone.load(std::memory_order_acquire)) {
            const uint32_t host = states[static_cast<size_t>(i) % states.size()];
            if (fp) probe::setFpControl(host);
            const uint32_t before = probe::fpControl();
            {
                probe::Armed armed;
                // Every 64th call is a program change. At i = 63 the program is 63 / 64 = 0, at i
                // = 127 it is 1, and at i = 703 the quotient 10 wraps to program 0 again.
                if (i % 64 == 63) {
                    plugin.dispatch(effSetProgram, 0, (i / 64) % 10);
                    ++result.programCalls;
                } else {
                    // Keep the voice count at the set-up's; move the others.
                    const int index = 1 + static_cast<int>(i % 4);
                    // The value steps through hundredths from 0 to 1 in scattered order. For i =
                    // 3, index is 4 and 111 % 101 = 10 gives 0.10; for i = 4, index is 1 and 148 %
                    // 101 = 47 gives 0.47.
                    plugin.setParameter(index, static_cast<float>((i * 37) % 101) / 100.0f);
                    plugin.getParameter(index);
                    ++result.parameterCalls;
                }
            }
            if (fp) {
                fpChecks.fetch_add(1, std::memory_order_relaxed);
                if (probe::fpControl() != before) fpChanged.fetch_add(1, std::memory_order_relaxed);
            }
            ++i;
        }
        if (fp) probe::setFpControl(states[0]);
        controlDone = true;
        spinUntil(stage, 2);
    });

    while (ready.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool tracing = false;
    // Tracing starts while both threads spin at stage 1. Their start-up calls are over by then,
    // and no block has been processed yet.
    if (trace) tracing = trace->start({audioThread.load(), controlThread.load()}, why);
    stage = 1;
    while (!audioDone.load() || !controlDone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The trace must stop before stage becomes 2, while both threads still spin. A result of -1
    // means that nothing was counted, because no trace was asked for or because start or stop
    // failed; 0 means a completed trace that saw no calls.
    if (tracing && !trace->stop(syscalls, names, why)) syscalls = -1;
    if (!tracing) syscalls = -1;
    stage = 2;
    audio.join();
    control.join();
    // After the joins no thread can still add to the counters or touch the locals the lambdas
    // capture by reference.
    result.fpChecks = fpChecks.load();
    result.fpChanged = fpChanged.load();
    return result;
}

// The probes must see what they are meant to see: an allocation the module
// makes (a larger block size) is counted; on glibc an armed allocation, lock
// and throw of this program too; a traced system call is counted.
bool probesWork(Case& c, bool tracer) {
    if (probe::countingAvailable()) {
        auto plugin = createConfigured(c, Setup{});
        if (!plugin) return false;
        probe::resetArmedCounts();
        {
            probe::Armed armed;
            plugin->dispatch(effSetBlockSize, 0, 8192);
        }
        // The counts are read once the armed scope has closed and then reset, so the allocations
        // of this step cannot pass for evidence in the next.
        const uint64_t moduleAllocations = probe::armedCounts().allocations;
        probe::resetArmedCounts();
        {
            // A rate the filter design refuses: the module throws and catches inside.
            probe::Armed armed;
            plugin->dispatch(effSetSampleRate, 0, 0, nullptr, 50.0f);
        }
        const uint64_t moduleThrows = probe::armedCounts().throws;
        probe::resetArmedCounts();
        // At least four allocations are required for the larger block size. The throw is required
        // only where throws can be counted, so a platform without that ability does not fail here.
        if (moduleAllocations < 4 || (probe::throwCountingAvailable() && moduleThrows < 1)) {
            c.fail("the probe missed the module's allocations (%llu of at least 4) or its throw (%llu)",
                   static_cast<unsigned long long>(moduleAllocations), static_cast<unsigned long long>(moduleThrows));
            return false;
        }
    }
#if defined(__linux__)
    if (probe::countingAvailable()) {
        probe::resetArmedCounts();
        {
            probe::Armed armed;
            // Writing through a volatile pointer keeps the compiler from removing the malloc and
            // free as an unused pair, which would leave the probe nothing to count.
            volatile char* p = static_cast<char*>(std::malloc(16));
            p[0] = 1;
            std::free(const_cast<char*>(p));
            std::mutex m;
            m.lock();
            m.unlock();
            try {
                throw 1;
            } catch (int) {
            }
        }
        const probe::Counts counts = probe::armedCounts();
        probe::resetArmedCounts();
        if (counts.allocations < 1 || counts.locks < 1 || counts.throws < 1) {
            c.fail("the probe missed an allocation, lock or throw (%llu, %llu, %llu)",
                   static_cast<unsigned long long>(counts.allocations), static_cast<unsigned long long>(counts.locks),
                   static_cast<unsigned long long>(counts.throws));
            return false;
        }
    }
#endif
#if defined(__linux__)
    if (tracer) {
        // The stages run 1 tracer attached, 2 three calls made, 3 trace stopped. Between them the
        // thread only spins, so the three calls fall inside the trace and the thread's exit falls
        // outside it.
        std::atomic<int> stage{0};
        std::atomic<long> tid{0};
        std::thread t([&] {
            tid = probe::threadId();  // Linux: never 0
            spinUntil(stage, 1);
            // syscall() enters the kernel on each pass, so a working tracer has to report at least
            // 3.
            for (int i = 0; i < 3; ++i) syscall(SYS_getppid);
            stage = 2;
            spinUntil(stage, 3);
        });
        while (!tid.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        probe::SyscallTrace trace;
        std::string why, names;
        long total = 0;
        const bool started = trace.start({tid.load()}, why);
        // The stage advances even if the tracer did not start; otherwise the thread would spin for
        // ever and the join below would never return.
        stage = 1;
        while (stage.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool stopped = started && trace.stop(total, names, why);
        stage = 3;
        t.join();
        if (started && (!stopped || total < 3)) {
            c.fail("the tracer missed system calls (counted %ld of 3: %s)", total, names.c_str());
            return false;
        }
    }
#endif
    (void)tracer;
    return true;
}

// Runs one measured phase for each of three rates in stereo and in mono, six in all, and adds up
// their counts for one report at the end. The probes are tried first, and the case returns if they
// miss anything, because a count of zero means something only from a probe that can see.
void audioPath(Case& c) {
    const bool counting = probe::countingAvailable();
    if (!counting) c.figure("allocation and lock counts unavailable here");
    probe::SyscallTrace firstTrace;
    std::string why;
    bool tracer = false;
#if defined(__linux__)
    {
        // Is tracing possible at all? Attach to this thread and detach.
        tracer = firstTrace.start({probe::threadId()}, why);
        long ignored;
        std::string names, stopWhy;
        if (tracer) firstTrace.stop(ignored, names, stopWhy);
    }
#else
    why = "system-call tracing is available on Linux only";
#endif
    if (!probesWork(c, tracer)) return;

    std::string parentWhy;
    std::unique_ptr<ParentWindow> parent = ParentWindow::open(450, 365, parentWhy);
    const char* editorKind = nullptr;
    long totalBlocks = 0, totalParameters = 0, totalPrograms = 0, fpChecks = 0, fpChanged = 0, syscalls = 0;
    std::string syscallNames;
    size_t nonFinite = 0;
    probe::Counts counts;
    int phases = 0;
    const int seconds = c.options().longBudget ? 30 : 2;
    for (double rate : {44100.0, 96000.0, 192000.0}) {
        for (bool stereoOut : {true, false}) {
            Setup setup;
            setup.rate = rate;
            setup.voices = 32;
            setup.blockSize = 256;
            setup.stereoOut = stereoOut;
            setup.stereoIn = stereoOut;
            auto plugin = createConfigured(c, setup);
            if (!plugin) return;
            // With the editor open, parameter changes also notify it.
            std::string editorWhy;
            // The editor is declared after the plugin it refers to, so on leaving the scope it is
            // destroyed first. The parent window is opened once and serves all phases.
            std::unique_ptr<EditorSession> editor = EditorSession::prepare(*plugin, parent.get(), editorWhy);
            if (editor && editor->open()) {
                editor->idle();
                editorKind = editor->kind();
            }
            const std::vector<float> input = sungPhrase(rate);
            // Warm up: the first blocks after configuration are not special, but
            // they are kept out of the measured phase all the same.
            long ignored;
            std::string ignoredNames, ignoredWhy;
            runPhase(*plugin, setup, input, 16, nullptr, ignored, ignoredNames, ignoredWhy);
            // Resetting after the warm-up discards whatever its armed calls counted, so the counts
            // added below belong to the measured phase alone.
            probe::resetArmedCounts();
            probe::SyscallTrace trace;
            long phaseCalls = -1;
            std::string names;
            // The fraction is cut off: 2 s at 44.1 kHz is 88200 / 256 = 344 blocks, and at 96 kHz
            // it is 750.
            const int blocks = static_cast<int>(seconds * rate / setup.blockSize);
            const PhaseResult r = runPhase(*plugin, setup, input, blocks, tracer ? &trace : nullptr, phaseCalls, names, why);
            counts += probe::armedCounts();
            ++phases;
            totalBlocks += r.blocks;
            totalParameters += r.parameterCalls;
            totalPrograms += r.programCalls;
            fpChecks += r.fpChecks;
            fpChanged += r.fpChanged;
            nonFinite += r.nonFinite;
            if (editor) {
                editor->idle();
                editor->close();
            }
            // With a tracer at hand, -1 is a failure and not a missing figure, since the phase
            // would otherwise pass with its system calls uncounted.
            if (tracer && phaseCalls < 0) c.fail("tracing failed: %s", why.c_str());
            if (phaseCalls > 0) {
                syscalls += phaseCalls;
                syscallNames += (syscallNames.empty() ? "" : "; ") + names;
                c.fail("%s: %ld system calls (%s)", setup.describe().c_str(), phaseCalls, names.c_str());
            }
        }
    }
    c.figure("%d phases (44.1, 96, 192 kHz; stereo and mono; 32 voices)", phases);
    c.figure("%ld blocks of 256, %ld parameter calls, %ld program changes", totalBlocks, totalParameters, totalPrograms);
    // Both branches supply a format with one %s, so the single argument always fits it. The kind
    // shown is that of the last phase whose editor opened.
    c.figure(editorKind ? "the editor open in %s" : "%s", editorKind ? editorKind : "the editor closed");
    if (counting) {
        const bool throws = probe::throwCountingAvailable();
        c.figure("%llu allocations, %llu locks, %s", static_cast<unsigned long long>(counts.allocations),
                 static_cast<unsigned long long>(counts.locks),
                 throws ? format("%llu throws", static_cast<unsigned long long>(counts.throws)).c_str() : "throws not seen here");
#if defined(_WIN32)
        c.figure("%llu waits, events, sleeps or output calls through the DLL's imports", static_cast<unsigned long long>(counts.osCalls));
#endif
        if (counts.allocations || counts.locks || counts.throws || counts.osCalls)
            c.fail("the audio path or the parameter calls allocated, locked, threw or called the system");
    }
    // Without a tracer the case still passes and states the reason in a figure, unless the options
    // require the tools.
    if (tracer)
        c.figure("%ld system calls (strace on both threads)", syscalls);
    else if (c.options().requireTools)
        c.fail("system calls not counted: %s", why.c_str());
    else
        c.figure("system calls not counted (%s)", why.c_str());
    if (probe::fpControlAvailable()) {
        c.figure("FP control unchanged after %ld of %ld calls under 3 host states", fpChecks - fpChanged, fpChecks);
        if (fpChanged) c.fail("%ld calls changed the host's floating-point control state", fpChanged);
    }
    if (nonFinite) c.fail("%zu non-finite outputs", nonFinite);
}

}  // namespace

VALIDATE_CASE(300, "realtime.audio_path", audioPath);

}  // namespace validate
