#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/ParameterTable.h"
#include "core/ProgramRecord.h"

class EnsembleEngine;

// What the core tells its format adapter: a parameter's value changed (from
// any thread, also the audio thread: the listener may only mark the change)
// and the output's channel count changed.
class PluginCoreListener {
public:
    virtual void parameterChanged(int32_t index, float normalized) = 0;
    virtual void stereoOutputChanged(bool stereo) = 0;

protected:
    ~PluginCoreListener() = default;
};

// The plug-in without a format: the parameter values (one per row of the
// parameter table), ten live-edited programs, the channel configuration and
// block processing over one engine. Each format adapter translates its
// host's calls into these.
//
// Threads: process runs on the audio thread and only forwards to the engine.
// Parameter and program calls may come from any thread, also while audio
// runs (from the audio thread too, where a format delivers its changes with
// the block): values are atomics and reach the engine through its lock-free
// hand-over, acting from the start of the next block; two calls on one
// parameter, or two channel set-ups, that overlap on different threads leave
// the core, the listener and the engine on one value. Configuration (rate,
// block size, reset) comes while the host is not processing; a channel set-up
// may come while audio runs and reaches the engine between two blocks.
class PluginCore {
public:
    PluginCore();
    ~PluginCore();
    PluginCore(const PluginCore&) = delete;
    PluginCore& operator=(const PluginCore&) = delete;

    void setListener(PluginCoreListener* newListener) { listener = newListener; }

    // --- Configuration (not while processing) ----------------------------------
    void setSampleRate(double rate);    // 0 is ignored
    void setBlockSize(int32_t frames);  // allocates
    void reset();                       // clears the engine's memory of past input

    // --- Channels (any thread) ----------------------------------------------------
    void setIoConfiguration(bool stereoIn, bool stereoOut);
    bool isStereoInput() const { return (channels.load() & kStereoIn) != 0; }
    bool isStereoOutput() const { return (channels.load() & kStereoOut) != 0; }

    // --- Processing (audio thread; no allocation, no lock) -------------------------
    // Two channel pointers each way; the second is read or written only in stereo.
    void process(float** inputs, float** outputs, int32_t frames);

    // --- Parameters (any thread) ---------------------------------------------------
    // The host's normalized value, stored as given in the current program;
    // NaN and values outside 0..1 act as the nearest end of the range.
    void setParameter(int32_t index, float normalized);
    float getParameter(int32_t index) const;  // 0 for any other index
    // Text entry: a number in the parameter's unit, held to its range. The
    // value is shown and stored in the program (the engine keeps its value
    // until the next setParameter). A list parameter takes no text: false.
    bool setParameterText(int32_t index, const char* text);
    // The value's text (at most size - 1 characters) and its physical value.
    void parameterDisplay(int32_t index, char* text, size_t size) const;
    // The text a normalized value would show, and the value a text gives.
    void displayOf(int32_t index, float normalized, char* text, size_t size) const;
    // The same for an output of the given channels, without a core (an
    // editor in a module of its own).
    static void displayOf(int32_t index, float normalized, bool stereoOutput, char* text, size_t size);
    bool normalizedOf(int32_t index, const char* text, float& normalized) const;
    // The physical value the engine receives for a normalized one (list
    // parameters: the entry's index).
    static float physicalOf(int32_t index, float normalized);

    // --- Programs (any thread but the audio thread, except setProgram) ------------
    int32_t currentProgram() const { return program.load(std::memory_order_acquire); }
    void setProgram(int32_t index);  // loads its values; any other index is ignored
    void setProgramName(const char* name);
    void getProgramName(char* name) const;  // ProgramName::kMaxChars + 1 bytes
    // The name of any program as hosts list it ("Init" shows as "Init N").
    bool getProgramNameIndexed(int32_t index, char* text) const;
    const ProgramRecord& getProgramRecord(int32_t index) const { return programs[index]; }

    // --- State (any thread but the audio thread) ----------------------------------
    // Every program's values and name, the current program and the values
    // the engine has (physical, so a restored core gives the same bits), in
    // a fixed little-endian layout.
    static constexpr size_t kStateBytes = 4 + 4 + 4 + kNumPrograms * (kNumParams * 4 + ProgramName::kMaxChars + 1) +
                                          kParameterCount * 4;
    // `newer`, where given, holds a normalized value per parameter that the
    // format has taken and not yet handed to the core (NaN: none), saved as
    // if it had been set.
    void writeState(uint8_t (&out)[kStateBytes], const float* newer = nullptr) const;
    // Refuses (false, nothing changed) a state of another tag, version or
    // size, or one with a value outside its range or not a number.
    bool readState(const uint8_t* bytes, size_t size);
    // The current program and its normalized values in a state, checked as
    // readState checks it, without applying anything.
    static bool peekState(const uint8_t* bytes, size_t size, int32_t& program, float (&values)[kParameterCount]);

    EnsembleEngine& getEngine() { return *engine; }

private:
    enum : uint32_t { kStereoIn = 1u, kStereoOut = 2u };
    // The engine's value, the engine and the listener for one normalized value.
    void apply(int32_t index, float normalized);
    void notify(int32_t index, float normalized);

    std::unique_ptr<ProgramRecord[]> programs;
    std::unique_ptr<EnsembleEngine> engine;
    std::atomic<float> physical[kParameterCount];  // the engine's values (list parameters: the index)
    std::atomic<int32_t> program{0};
    std::atomic<uint32_t> channels{kStereoIn | kStereoOut};  // the one copy of the channel configuration
    PluginCoreListener* listener = nullptr;
};
