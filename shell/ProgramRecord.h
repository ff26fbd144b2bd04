#pragma once

#include <atomic>

#include "platform/vst/AEffect.h"

constexpr int kNumPrograms = 10;
constexpr int kNumParams = 5;

// One stored program: the five normalized parameter values in index order
// and a name of at most 23 characters. Values are atomic because the host's
// automation and GUI threads may write and read them at once.
struct ProgramRecord {
    std::atomic<float> values[kNumParams];
    char name[kVstMaxProgNameLen];
};
