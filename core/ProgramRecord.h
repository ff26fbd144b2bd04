#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

#include <atomic>
#include <cstddef>

#include "core/ParameterTable.h"

constexpr int kNumPrograms = 10;
constexpr int kNumParams = kParameterCount;

// A program's name, at most 23 characters. The host may rename a program on
// one thread while another lists the names, so every copy in or out holds a
// small spin lock: a reader always sees a whole, terminated name. Program
// calls never come from the audio thread, and a copy takes nanoseconds.
class ProgramName {
public:
    static constexpr size_t kMaxChars = 23;

    // Copies at most kMaxChars characters of text, up to its terminator.
    void set(const char* text) {
        Guard guard(busy);
        size_t n = 0;
        for (; n < kMaxChars && text[n]; ++n) chars[n] = text[n];
        chars[n] = 0;
    }
    // Writes the terminated name (at most kMaxChars + 1 bytes) into out.
    void get(char* out) const {
        Guard guard(busy);
        size_t n = 0;
        for (; chars[n]; ++n) out[n] = chars[n];
        out[n] = 0;
    }

private:
    struct Guard {
        explicit Guard(std::atomic_flag& f) : flag(f) {
            while (flag.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Guard() { flag.clear(std::memory_order_release); }
        std::atomic_flag& flag;
    };

    mutable std::atomic_flag busy = ATOMIC_FLAG_INIT;
    char chars[kMaxChars + 1] = {};
};

// One stored program: the five normalized parameter values in index order
// and its name. Values are atomic because the host's automation and GUI
// threads may write and read them at once.
struct ProgramRecord {
    std::atomic<float> values[kNumParams];
    ProgramName name;
};
