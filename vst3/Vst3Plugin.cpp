/*
 * Runs the shared PluginCore as a VST 3 effect in which one object is processor, controller and
 * the editor's parameter source. Changes for the audio side arrive with process, which passes them
 * to the core through applyChanges and then renders through processChunk, where the bypass is
 * faded. The controller side keeps its own normalized copy in controllerValues; an edit there
 * reaches the core only when the host sends it back as a parameter change. Until then unsentValues
 * marks it, so that getState can still save it. The buffers process needs are made in initialize
 * and setupProcessing, which therefore come first.
 */
#include "vst3/Vst3Plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/ProductInfo.h"
#include "editor/EnsembleEditor.h"
#include "vst3/Vst3View.h"

using namespace vst3;

namespace {

// Counts the plugins constructed and not yet destroyed across the whole module.
std::atomic<int> liveCount{0};

constexpr double kBypassRampSeconds = 0.01;
// How long the voices go on after the input stops, at the longest timing
// variation (200 ms): 0.19 to 0.21 s measured at 44.1 to 192 kHz
// (tests/vst3/Vst3ModuleTest.cpp), with a margin.
constexpr double kTailSeconds = 0.22;

// The assignment converts the object to the interface asked for. With several base interfaces each
// has its own address within the object, so storing the bare this pointer would hand out the wrong
// function table.
template <class Interface>
bool answer(Interface* object, const TUID iid, void** obj) {
    if (!sameUid(iid, Interface::iid)) return false;
    *obj = object;
    object->addRef();
    return true;
}

// String128 holds 128 units, so 127 characters and the terminator fit. Bytes above 0x7F become the
// Latin-1 characters of the same number, which narrowText turns back.
void copyText(String128 out, const char* text) {
    size_t n = 0;
    for (; n < 127 && text[n]; ++n) out[n] = static_cast<unsigned char>(text[n]);
    out[n] = 0;
}

// UTF-16 to 8-bit text for the core's parsers; false for anything outside Latin-1.
bool narrowText(const TChar* in, char* out, size_t size) {
    size_t n = 0;
    for (; in[n]; ++n) {
        // The test on n keeps one place for the terminator: a buffer of 128 takes 127 characters.
        // After false the output has no terminator and must not be read.
        if (n + 1 >= size || in[n] > 0xFF) return false;
        out[n] = static_cast<char>(in[n]);
    }
    out[n] = 0;
    return true;
}

double clampNormalized(double v) { return v >= 0 ? (v <= 1 ? v : 1) : 0; }  // NaN: 0

// Cuts 0 to 1 into equal parts, one for each program, and holds 1.0 on the last. With 8 programs,
// 0.5 gives 4 and 1.0 gives 8, lowered to 7. It undoes normalizedProgram: program 3 is 3/7, and
// 3/7 * 8 = 3.43 gives 3 again.
int32_t programOf(double v) { return std::min(kNumPrograms - 1, static_cast<int32_t>(clampNormalized(v) * kNumPrograms)); }
double normalizedProgram(int32_t program) { return program / static_cast<double>(kNumPrograms - 1); }

// The state: the core's bytes, then the bypass (one byte, 0 or 1).
constexpr size_t kStateSize = PluginCore::kStateBytes + 1;

}  // namespace

// 'EnsB' 'VST3' 'Ense' 'mblx'
const Uid Vst3Plugin::kClassId = makeUid(0x456E7342, 0x56535433, 0x456E7365, 0x6D626C78);

int Vst3Plugin::liveInstances() { return liveCount.load(); }

Vst3Plugin::Vst3Plugin() {
    // The controller's copy starts from the core's values, so both sides agree before the host has
    // set anything.
    for (int32 i = 0; i < kParameterCount; ++i) controllerValues[i].store(core.getParameter(i));
    controllerValues[kProgramId].store(0);
    controllerValues[kBypassId].store(0);
    editor = new EnsembleEditor(static_cast<ParameterBridge*>(this));
    // Only after the editor exists, because stereoOutputChanged calls it.
    core.setListener(this);
    ++liveCount;
}

Vst3Plugin::~Vst3Plugin() {
    // Detached before the editor is deleted, so that no change of the output configuration can
    // call an editor that is gone.
    core.setListener(nullptr);
    delete editor;  // closes a window still open
    if (componentHandler) componentHandler->release();
    --liveCount;
}

// --- FUnknown ------------------------------------------------------------------------

tresult Vst3Plugin::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (!iid) {
        *obj = nullptr;
        return kInvalidArgument;
    }
    // Several of the base interfaces lead to FUnknown and two to IPluginBase. Going through
    // IComponent each time gives one fixed pointer, by which a host can tell whether two
    // interfaces belong to the same object.
    if (sameUid(iid, FUnknown::iid) || sameUid(iid, IPluginBase::iid)) {
        *obj = static_cast<IComponent*>(this);
        addRef();
        return kResultOk;
    }
    if (answer<IComponent>(this, iid, obj) || answer<IAudioProcessor>(this, iid, obj) ||
        answer<IEditController>(this, iid, obj) || answer<IUnitInfo>(this, iid, obj))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

uint32 Vst3Plugin::addRef() { return ++references; }

uint32 Vst3Plugin::release() {
    // Kept in a local because the counter is gone once the object has deleted itself.
    const uint32 n = --references;
    if (n == 0) delete this;
    return n;
}

// --- IPluginBase -------------------------------------------------------------------------

tresult Vst3Plugin::initialize(FUnknown*) {
    // One object is both component and controller: a host that initializes
    // each side initializes it twice, and the second call changes nothing.
    if (initialized) return kResultOk;
    // A first size, so that buffers exist before the host names its own block size in
    // setupProcessing.
    if (!allocateBuffers(1024)) return kOutOfMemory;
    core.setSampleRate(sampleRate);
    core.setBlockSize(capacity);
    initialized = true;
    return kResultOk;
}

tresult Vst3Plugin::terminate() {
    // Gives back the reference to the host's handler. The buffers stay, and a later initialize
    // sets the core up again.
    setComponentHandler(nullptr);
    initialized = false;
    return kResultOk;
}

// --- IComponent ------------------------------------------------------------------------------

tresult Vst3Plugin::getControllerClassId(TUID) { return kNotImplemented; }  // the component is its controller

tresult Vst3Plugin::setIoMode(IoMode) { return kResultOk; }

int32 Vst3Plugin::getBusCount(MediaType type, BusDirection dir) {
    // One audio bus in each direction and no event buses.
    return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
}

tresult Vst3Plugin::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
    if (type != kAudio || (dir != kInput && dir != kOutput) || index != 0) return kInvalidArgument;
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = kAudio;
    bus.direction = dir;
    // Follows the core's present configuration, so the answer changes after setBusArrangements.
    const bool stereo = dir == kInput ? core.isStereoInput() : core.isStereoOutput();
    bus.channelCount = stereo ? 2 : 1;
    copyText(bus.name, dir == kInput ? "Input" : "Output");
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult Vst3Plugin::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult Vst3Plugin::activateBus(MediaType type, BusDirection dir, int32 index, TBool) {
    return type == kAudio && (dir == kInput || dir == kOutput) && index == 0 ? kResultOk : kInvalidArgument;
}

tresult Vst3Plugin::setActive(TBool state) {
    if (state && !active) {
        // Starts the mix where the bypass already stands, so activating causes no fade. The tests
        // on active make a repeated call with the same state do nothing here.
        bypassMix = bypassed.load(std::memory_order_acquire) ? 1.0f : 0.0f;
        // As a resumed VST 2.4 effect does: the channel configuration again,
        // which the engine applies with a reset at its first block, so that
        // both formats start from the same state.
        core.setIoConfiguration(core.isStereoInput(), core.isStereoOutput());
    } else if (!state && active) {
        core.reset();  // as a suspended effect forgets its input
    }
    active = state != 0;
    return kResultOk;
}

// Gives false when the stream ends too early. True with exact false means that the bytes were all
// there but more followed; both callers refuse that as well.
bool Vst3Plugin::readStream(IBStream* stream, uint8_t* bytes, size_t size, bool& exact) {
    exact = false;
    if (!stream) return false;
    size_t got = 0;
    // A stream may deliver less than was asked for, so reading goes on until the bytes are
    // complete. The min below keeps got within size even if the stream reports more than it was
    // asked for.
    while (got < size) {
        int32 n = 0;
        if (stream->read(bytes + got, static_cast<int32>(size - got), &n) != kResultOk || n <= 0) break;
        got += static_cast<size_t>(std::min<int32>(n, static_cast<int32>(size - got)));
    }
    if (got != size) return false;
    // Exactly the state's bytes: one more would mean another format.
    uint8_t extra = 0;
    int32 n = 0;
    exact = stream->read(&extra, 1, &n) != kResultOk || n <= 0;
    return true;
}

tresult Vst3Plugin::setState(IBStream* state) {
    uint8_t bytes[kStateSize];
    bool exact = false;
    if (!readStream(state, bytes, sizeof bytes, exact) || !exact || bytes[kStateSize - 1] > 1) return kResultFalse;
    int32_t program = 0;
    float values[kParameterCount];
    // Takes the program and values out into locals without touching the core. A refused state up
    // to this point has changed nothing, and a failing readState leaves the bypass and the
    // controller's copy alone.
    if (!PluginCore::peekState(bytes, PluginCore::kStateBytes, program, values)) return kResultFalse;
    if (!core.readState(bytes, PluginCore::kStateBytes)) return kResultFalse;
    const bool bypass = bytes[kStateSize - 1] != 0;
    bypassed.store(bypass, std::memory_order_release);
    controllerFromState(program, values, bypass);
    return kResultOk;
}

tresult Vst3Plugin::getState(IBStream* state) {
    if (!state) return kInvalidArgument;
    // A value the host gave the controller and not yet the processor (a
    // session saved right after an edit) is saved as the value it will be, so
    // that the restored state and the host's own controls agree.
    float newer[kParameterCount];
    // Bit i stands for parameter i, so the mask has room for 32 parameters. With bits 0 and 2 set,
    // those two entries carry the controller's values and the others are NAN, the mark for nothing
    // newer.
    const uint32_t unsent = unsentValues.load();
    for (int32 i = 0; i < kParameterCount; ++i)
        newer[i] = unsent & (1u << i) ? static_cast<float>(controllerValues[i].load()) : NAN;
    uint8_t bytes[kStateSize];
    // The core fills the first kStateBytes of the array; the cast gives it the exact array type it
    // takes. The byte left over at the end holds the bypass.
    core.writeState(reinterpret_cast<uint8_t(&)[PluginCore::kStateBytes]>(bytes), newer);
    bytes[kStateSize - 1] = bypassed.load(std::memory_order_acquire) ? 1 : 0;
    int32 written = 0;
    // A short write counts as a failure, since setState would refuse the truncated bytes.
    if (state->write(bytes, static_cast<int32>(sizeof bytes), &written) != kResultOk || written != static_cast<int32>(sizeof bytes))
        return kResultFalse;
    return kResultOk;
}

// --- IAudioProcessor ----------------------------------------------------------------------------

tresult Vst3Plugin::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts) {
    const auto valid = [](SpeakerArrangement a) { return a == kArrangementMono || a == kArrangementStereo; };
    // Input and output are judged separately, so mono in with stereo out is accepted. A refusal
    // leaves the present configuration in force, and the host can ask for it with
    // getBusArrangement.
    if (numIns != 1 || numOuts != 1 || !inputs || !outputs || !valid(inputs[0]) || !valid(outputs[0])) return kResultFalse;
    core.setIoConfiguration(inputs[0] == kArrangementStereo, outputs[0] == kArrangementStereo);
    return kResultTrue;
}

tresult Vst3Plugin::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    if ((dir != kInput && dir != kOutput) || index != 0) return kInvalidArgument;
    const bool stereo = dir == kInput ? core.isStereoInput() : core.isStereoOutput();
    arr = stereo ? kArrangementStereo : kArrangementMono;
    return kResultOk;
}

tresult Vst3Plugin::canProcessSampleSize(int32 size) { return size == kSample32 ? kResultTrue : kResultFalse; }

bool Vst3Plugin::allocateBuffers(int32_t frames) {
    // The buffers only grow. A smaller block size keeps the larger capacity, which process uses as
    // its piece length.
    if (frames <= capacity && buffers) return true;
    // One block for four buffers, zeroed by the trailing parentheses, which the silence part
    // needs. If memory runs out the old buffers and capacity stay in use.
    std::unique_ptr<float[]> grown(new (std::nothrow) float[static_cast<size_t>(frames) * 4]());
    if (!grown) return false;
    buffers = std::move(grown);
    capacity = frames;
    // With 1024 frames the four parts start at 0, 1024, 2048 and 3072. These pointers must be set
    // anew whenever buffers is replaced.
    silence = buffers.get();
    discard = silence + frames;
    dry[0] = discard + frames;
    dry[1] = dry[0] + frames;
    return true;
}

tresult Vst3Plugin::setupProcessing(ProcessSetup& setup) {
    // The buffers and the core's rate change below, which must not happen under a running process
    // call.
    if (active) return kResultFalse;  // only while inactive
    if (setup.symbolicSampleSize != kSample32) return kResultFalse;
    // Written as a negated comparison so that a NaN rate is refused as well.
    if (!(setup.sampleRate > 0) || !std::isfinite(setup.sampleRate) || setup.maxSamplesPerBlock <= 0) return kInvalidArgument;
    if (!allocateBuffers(setup.maxSamplesPerBlock)) return kOutOfMemory;
    sampleRate = setup.sampleRate;
    core.setSampleRate(sampleRate);
    core.setBlockSize(setup.maxSamplesPerBlock);
    // The change of the bypass mix per sample: at 44.1 kHz the ramp has 441 samples and the step
    // is 1/441. The inner max keeps the step at 1 or less for very low rates.
    bypassStep = static_cast<float>(1.0 / std::max(1.0, kBypassRampSeconds * sampleRate));
    return kResultOk;
}

tresult Vst3Plugin::setProcessing(TBool) { return kResultOk; }

// Rounded up so that the reported tail is not shorter than the constant: about 9702 samples at
// 44.1 kHz.
uint32 Vst3Plugin::getTailSamples() { return static_cast<uint32>(std::ceil(kTailSeconds * sampleRate)); }

void Vst3Plugin::applyChanges(IParameterChanges* changes) {
    if (!changes) return;
    const int32 count = changes->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        IParamValueQueue* queue = changes->getParameterData(i);
        if (!queue) continue;
        const int32 points = queue->getPointCount();
        int32 offset = 0;
        ParamValue value = 0;
        // The block's last point is the value the parameter holds from the
        // block on; all of it acts from the block's start.
        if (points <= 0 || queue->getPoint(points - 1, offset, value) != kResultOk) continue;
        const ParamID id = queue->getParameterId();
        if (id < static_cast<ParamID>(kParameterCount)) {
            // The same float the VST 2.4 module stores, so equal settings give equal bits.
            core.setParameter(static_cast<int32_t>(id), static_cast<float>(value));
            // Cleared after the core has the value, so a getState between the two steps still
            // finds it on one side or the other.
            unsentValues.fetch_and(~(1u << id));
        } else if (id == kProgramId) {
            // programOf turns NaN into 0, which would switch to the first program; it is ignored
            // instead.
            if (std::isnan(value)) continue;
            const int32_t program = programOf(value);
            // Hosts may repeat the value they already sent; the test keeps that from selecting the
            // current program a second time.
            if (program != core.currentProgram()) core.setProgram(program);
        } else if (id == kBypassId) {
            // NaN would fail the comparison below and switch the bypass off, so it leaves the
            // state as it is.
            if (std::isnan(value)) continue;
            bypassed.store(value >= 0.5, std::memory_order_release);
        }
    }
}

void Vst3Plugin::processChunk(float** in, float** out, int32_t frames) {
    const bool target = bypassed.load(std::memory_order_acquire);
    const float goal = target ? 1.0f : 0.0f;
    // The plain case, with no bypass and no fade under way, costs no copy. The exact comparison
    // works because the min and max below land on exactly 1 and 0.
    if (bypassMix == goal && !target) {
        core.process(in, out, frames);
        return;
    }
    // Bypassed or fading: keep the dry input (the output may be the same
    // buffer), run the engine on, and mix.
    const int32_t channels = core.isStereoOutput() ? 2 : 1;
    // With a mono input in[1] is the same buffer as in[0], so both outputs of a stereo
    // configuration still get a dry signal.
    for (int32_t c = 0; c < channels; ++c) std::memcpy(dry[c], in[c], sizeof(float) * static_cast<size_t>(frames));
    float* dryIn[2] = {dry[0], dry[channels - 1]};
    // Also runs while fully bypassed, so the engine has followed the input when the bypass is
    // switched off again.
    core.process(in, out, frames);
    for (int32_t c = 0; c < channels; ++c) {
        // Each channel starts from the same mix, and only the last one stores where it ended.
        // Storing it sooner would start the second channel where the first had finished: with 64
        // frames at a step of 1/441, both must go from 0 to 64/441.
        float mix = bypassMix;
        for (int32_t i = 0; i < frames; ++i) {
            mix = target ? std::min(1.0f, mix + bypassStep) : std::max(0.0f, mix - bypassStep);
            // At full bypass the dry sample is taken directly, because the blend could round
            // differently. The output is then bit for bit the input.
            out[c][i] = mix >= 1.0f ? dryIn[c][i] : out[c][i] + mix * (dryIn[c][i] - out[c][i]);
        }
        if (c == channels - 1) bypassMix = mix;
    }
}

tresult Vst3Plugin::process(ProcessData& data) {
    // Comes before the checks, so that the changes also act in a call without samples or with
    // unusable buffers.
    applyChanges(data.inputParameterChanges);
    if (data.numSamples <= 0) return kResultOk;  // a call that only delivers changes
    if (data.symbolicSampleSize != kSample32) return kInvalidArgument;
    if (data.numOutputs < 1 || !data.outputs || data.outputs[0].numChannels < 1 || !data.outputs[0].channelBuffers32)
        return kInvalidArgument;
    AudioBusBuffers& outBus = data.outputs[0];
    // Looks at the channels beyond the second too, because those are zeroed at the end.
    for (int32 c = 0; c < outBus.numChannels; ++c)
        if (!outBus.channelBuffers32[c]) return kInvalidArgument;
    // A missing input is no error: the engine then runs on silence, so voices still sounding can
    // die away. A second channel counts only if its pointer is there.
    const bool haveInput = data.numInputs >= 1 && data.inputs && data.inputs[0].numChannels >= 1 &&
                           data.inputs[0].channelBuffers32 && data.inputs[0].channelBuffers32[0] &&
                           (data.inputs[0].numChannels < 2 || data.inputs[0].channelBuffers32[1]);
    float* inBase[2] = {silence, silence};
    if (haveInput) {
        inBase[0] = data.inputs[0].channelBuffers32[0];
        inBase[1] = data.inputs[0].numChannels >= 2 ? data.inputs[0].channelBuffers32[1] : inBase[0];
    }
    // On a mono bus the second output goes to a buffer that nothing reads, so the core has two
    // places to write whatever the bus offers.
    float* outBase[2] = {outBus.channelBuffers32[0], outBus.numChannels >= 2 ? outBus.channelBuffers32[1] : discard};
    // Longer calls than the set-up allows are taken in pieces the buffers hold.
    for (int32 at = 0; at < data.numSamples; at += capacity) {
        const int32 frames = std::min(capacity, data.numSamples - at);
        // The host's pointers move on with each piece, but silence and discard stay put: they are
        // only capacity frames long and would be overrun.
        float* in[2] = {inBase[0] == silence ? silence : inBase[0] + at, inBase[1] == silence ? silence : inBase[1] + at};
        float* out[2] = {outBase[0] + at, outBase[1] == discard ? discard : outBase[1] + at};
        processChunk(in, out, frames);
    }
    // A mono engine output on a stereo bus: the same signal on both.
    if (outBus.numChannels >= 2 && !core.isStereoOutput())
        std::memcpy(outBase[1], outBase[0], sizeof(float) * static_cast<size_t>(data.numSamples));
    // The engine fills at most two channels; further ones would otherwise keep whatever the host
    // left in them.
    for (int32 c = 2; c < outBus.numChannels; ++c)
        std::memset(outBus.channelBuffers32[c], 0, sizeof(float) * static_cast<size_t>(data.numSamples));
    // No bit set means that no channel is claimed to be silent, so the host has to take the
    // samples as they are.
    outBus.silenceFlags = 0;
    return kResultOk;
}

// --- IEditController ---------------------------------------------------------------------------------

void Vst3Plugin::controllerFromState(int32_t program, const float (&values)[kParameterCount], bool bypass) {
    // The values that follow come from a stored state and not from an edit, so none is waiting to
    // be sent.
    unsentValues.store(0);
    for (int32 i = 0; i < kParameterCount; ++i) controllerValues[i].store(values[i]);
    controllerValues[kProgramId].store(normalizedProgram(program));
    controllerValues[kBypassId].store(bypass ? 1.0 : 0.0);
    for (int32 i = 0; i < kParameterCount; ++i) editor->setParameter(i, values[i]);
}

tresult Vst3Plugin::setComponentState(IBStream* state) {
    uint8_t bytes[kStateSize];
    bool exact = false;
    if (!readStream(state, bytes, sizeof bytes, exact) || !exact || bytes[kStateSize - 1] > 1) return kResultFalse;
    int32_t program = 0;
    float values[kParameterCount];
    if (!PluginCore::peekState(bytes, PluginCore::kStateBytes, program, values)) return kResultFalse;
    // Changes the controller's copy and the editor only; the core gets its bytes through setState.
    controllerFromState(program, values, bytes[kStateSize - 1] != 0);
    return kResultOk;
}

tresult Vst3Plugin::getParameterInfo(int32 index, ParameterInfo& info) {
    // Index and id are the same number here: the core's parameters first, then the program and the
    // bypass.
    if (index < 0 || index >= kIdCount) return kInvalidArgument;
    std::memset(&info, 0, sizeof info);
    info.id = static_cast<ParamID>(index);
    info.unitId = kRootUnitId;
    if (index < kParameterCount) {
        const ParameterSpec& row = kParameterTable[index];
        copyText(info.title, row.name);
        copyText(info.shortTitle, row.name);
        copyText(info.units, row.label);
        info.stepCount = row.steps;
        info.defaultNormalizedValue = parameterDefault(index);
        info.flags = ParameterInfo::kCanAutomate | (row.steps > 0 ? ParameterInfo::kIsList : 0);
    } else if (index == static_cast<int32>(kProgramId)) {
        copyText(info.title, "Program");
        copyText(info.shortTitle, "Program");
        // A step count is one less than the number of values, so 8 programs would have 7 steps.
        // The default stays 0 from the memset, the first program.
        info.stepCount = kNumPrograms - 1;
        info.flags = ParameterInfo::kIsProgramChange | ParameterInfo::kIsList | ParameterInfo::kCanAutomate;
    } else {
        copyText(info.title, "Bypass");
        copyText(info.shortTitle, "Bypass");
        info.stepCount = 1;
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
    }
    return kResultOk;
}

tresult Vst3Plugin::getParamStringByValue(ParamID id, ParamValue value, String128 string) {
    if (!string) return kInvalidArgument;
    char text[ProgramName::kMaxChars + 8] = {};
    if (id < static_cast<ParamID>(kParameterCount)) {
        // What the VST 2.4 module shows: at most 8 characters.
        core.displayOf(static_cast<int32_t>(id), static_cast<float>(value), text, 9);
    } else if (id == kProgramId) {
        if (!core.getProgramNameIndexed(programOf(value), text)) return kInvalidArgument;
    } else if (id == kBypassId) {
        std::strcpy(text, clampNormalized(value) >= 0.5 ? "On" : "Off");
    } else {
        return kInvalidArgument;
    }
    copyText(string, text);
    return kResultOk;
}

tresult Vst3Plugin::getParamValueByString(ParamID id, TChar* string, ParamValue& value) {
    char text[128];
    // A text that is too long or outside Latin-1 cannot match a value, so it is refused before any
    // parser sees it.
    if (!string || !narrowText(string, text, sizeof text)) return kResultFalse;
    if (id < static_cast<ParamID>(kParameterCount)) {
        float normalized = 0;
        if (!core.normalizedOf(static_cast<int32_t>(id), text, normalized)) return kResultFalse;
        value = normalized;
        return kResultOk;
    }
    if (id == kProgramId) {
        // The name has to match exactly, case included. If two programs share a name, the first
        // one is chosen.
        for (int32_t p = 0; p < kNumPrograms; ++p) {
            char name[ProgramName::kMaxChars + 8];
            if (core.getProgramNameIndexed(p, name) && std::strcmp(name, text) == 0) {
                value = normalizedProgram(p);
                return kResultOk;
            }
        }
        return kResultFalse;
    }
    if (id == kBypassId) {
        if (std::strcmp(text, "On") == 0 || std::strcmp(text, "Off") == 0) {
            // The second letter tells the two apart: 'n' in "On", 'f' in "Off".
            value = text[1] == 'n' ? 1.0 : 0.0;
            return kResultOk;
        }
        return kResultFalse;
    }
    return kInvalidArgument;
}

ParamValue Vst3Plugin::normalizedParamToPlain(ParamID id, ParamValue value) {
    if (id < static_cast<ParamID>(kParameterCount)) return PluginCore::physicalOf(static_cast<int32_t>(id), static_cast<float>(value));
    if (id == kProgramId) return programOf(value);
    if (id == kBypassId) return clampNormalized(value) >= 0.5 ? 1 : 0;
    return 0;
}

ParamValue Vst3Plugin::plainParamToNormalized(ParamID id, ParamValue plain) {
    if (id < static_cast<ParamID>(kParameterCount)) return clampNormalized(parameterToNormalized(static_cast<int32_t>(id), plain));
    if (id == kProgramId) return clampNormalized(plain / (kNumPrograms - 1));
    if (id == kBypassId) return plain >= 0.5 ? 1 : 0;
    return 0;
}

ParamValue Vst3Plugin::getParamNormalized(ParamID id) {
    return id < static_cast<ParamID>(kIdCount) ? controllerValues[id].load() : 0;
}

tresult Vst3Plugin::setParamNormalized(ParamID id, ParamValue value) {
    if (id >= static_cast<ParamID>(kIdCount)) return kInvalidArgument;
    value = clampNormalized(value);
    controllerValues[id].store(value);
    if (id < static_cast<ParamID>(kParameterCount)) {
        // The core is not touched here. The value reaches it with a later process call, where
        // applyChanges clears the bit.
        unsentValues.fetch_or(1u << id);
        editor->setParameter(static_cast<int32_t>(id), static_cast<float>(value));
    }
    if (id == kProgramId) {
        // A program's values replace the current ones: the host reads them again.
        const ProgramRecord& record = core.getProgramRecord(programOf(value));
        // Only the controller's copy and the editor take the program's values here; the core
        // changes program when the host delivers the same change to process.
        for (int32 i = 0; i < kParameterCount; ++i) {
            controllerValues[i].store(record.values[i].load(std::memory_order_relaxed));
            editor->setParameter(i, record.values[i].load(std::memory_order_relaxed));
        }
        // Edits still marked belong to the values that were just replaced, so they must not be
        // saved over the program's.
        unsentValues.store(0);
        if (componentHandler) componentHandler->restartComponent(IComponentHandler::kParamValuesChanged);
    }
    return kResultOk;
}

tresult Vst3Plugin::setComponentHandler(IComponentHandler* handler) {
    if (handler == componentHandler) return kResultOk;
    // The new handler is taken before the old one is released, so the plugin does not give up its
    // hold early. Null just drops the old one, as terminate does.
    if (handler) handler->addRef();
    if (componentHandler) componentHandler->release();
    componentHandler = handler;
    return kResultOk;
}

IPlugView* Vst3Plugin::createView(FIDString name) {
    if (!name || std::strcmp(name, "editor") != 0) return nullptr;
    try {
        // The view borrows the plugin's one editor, which the destructor deletes; the view must
        // not.
        return new Vst3View(static_cast<IEditController*>(this), editor);
    } catch (...) {
        return nullptr;  // nothing unwinds into the host
    }
}

// The processor's own changes reach the editor through the host, which
// tells the controller (setParamNormalized).
void Vst3Plugin::parameterChanged(int32_t, float) {}

void Vst3Plugin::stereoOutputChanged(bool stereo) { editor->setStereoOutput(stereo); }

// --- ParameterBridge ------------------------------------------------------------------------------------

float Vst3Plugin::getParameter(int32_t index) {
    return index >= 0 && index < kParameterCount ? static_cast<float>(controllerValues[index].load()) : 0;
}

void Vst3Plugin::getParameterDisplay(int32_t index, char* text) {
    // Shows the controller's value and not the core's, so an edit appears at once even while no
    // audio is being processed.
    core.displayOf(index, getParameter(index), text, 9);
}

// False when there is no handler or the host refuses. beginEdit, performEdit and endEdit together
// let the host record one movement of a control as one gesture.
bool Vst3Plugin::beginEdit(int32_t index) {
    return componentHandler && componentHandler->beginEdit(static_cast<ParamID>(index)) == kResultOk;
}

void Vst3Plugin::setParameterAutomated(int32_t index, float value) {
    if (index < 0 || index >= kParameterCount) return;
    controllerValues[index].store(value);
    // Marked after the value is stored, so a getState that sees the bit also finds the new value.
    unsentValues.fetch_or(1u << index);
    editor->setParameter(index, value);
    // Last, because the host may answer from within this call by reading the value or setting it
    // again. Without a handler the edit still shows in the editor and is saved by getState.
    if (componentHandler) componentHandler->performEdit(static_cast<ParamID>(index), value);
}

bool Vst3Plugin::endEdit(int32_t index) {
    return componentHandler && componentHandler->endEdit(static_cast<ParamID>(index)) == kResultOk;
}

// --- IUnitInfo --------------------------------------------------------------------------------------------

tresult Vst3Plugin::getUnitInfo(int32 index, UnitInfo& info) {
    if (index != 0) return kInvalidArgument;
    std::memset(&info, 0, sizeof info);
    info.id = kRootUnitId;
    info.parentUnitId = kNoParentUnitId;
    copyText(info.name, "Root");
    // Ties the list to the root unit, where the program parameter also is; that is how the host
    // finds the names for its values.
    info.programListId = kProgramListId;
    return kResultOk;
}

tresult Vst3Plugin::getProgramListInfo(int32 index, ProgramListInfo& info) {
    if (index != 0) return kInvalidArgument;
    std::memset(&info, 0, sizeof info);
    info.id = kProgramListId;
    copyText(info.name, "Programs");
    info.programCount = kNumPrograms;
    return kResultOk;
}

tresult Vst3Plugin::getProgramName(ProgramListID listId, int32 index, String128 name) {
    char text[ProgramName::kMaxChars + 8];
    // The core's answer also covers the index: an index without a name ends in kInvalidArgument,
    // and text is not read.
    if (listId != kProgramListId || !name || !core.getProgramNameIndexed(index, text)) return kInvalidArgument;
    copyText(name, text);
    return kResultOk;
}

tresult Vst3Plugin::selectUnit(UnitID unitId) { return unitId == kRootUnitId ? kResultOk : kInvalidArgument; }

// The channel is ignored, since both buses belong whole to the one unit there is.
tresult Vst3Plugin::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32, UnitID& unitId) {
    if (type != kAudio || (dir != kInput && dir != kOutput) || busIndex != 0) return kInvalidArgument;
    unitId = kRootUnitId;
    return kResultOk;
}
