#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

#include <atomic>
#include <memory>

#include "core/PluginCore.h"
#include "platform/bridge/ParameterBridge.h"
#include "platform/vst3/Vst3Interfaces.h"

class EnsembleEditor;

// The VST 3 adapter: one object that is the component, the audio processor,
// the edit controller and its unit information, over one plug-in core.
// Processor calls drive the core; the controller keeps its own normalized
// values (what the host and the editor see), which reach the core only
// through the host's parameter changes in process, as the format has it.
//
// Parameter ids: the parameter table's indices 0..4, then the program
// change (kProgramId) and the bypass (kBypassId).
//
// The editor (one for the plug-in's life; a view shows it) stands on the
// controller as its parameter bridge: it shows the controller's values and
// sends its gestures to the host's component handler.
//
// Threads: process, and setActive/setProcessing (some hosts call them on
// the audio thread), never allocate, lock or call the system. setState may
// come while process runs on another thread: it only stores atomics that the
// core hands to the engine at the next block. Controller and view calls come
// on the host's GUI thread.
class Vst3Plugin final : public vst3::IComponent,
                   public vst3::IAudioProcessor,
                   public vst3::IEditController,
                   public vst3::IUnitInfo,
                   public ParameterBridge,
                   private PluginCoreListener {
public:
    static constexpr vst3::ParamID kProgramId = kParameterCount;
    static constexpr vst3::ParamID kBypassId = kParameterCount + 1;
    static constexpr vst3::int32 kIdCount = kParameterCount + 2;
    static constexpr vst3::ProgramListID kProgramListId = 1;
    static const vst3::Uid kClassId;

    Vst3Plugin();

    // --- FUnknown -------------------------------------------------------------------
    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 VST3_CALL addRef() override;
    vst3::uint32 VST3_CALL release() override;

    // --- IPluginBase (both sides) ---------------------------------------------------------
    vst3::tresult VST3_CALL initialize(vst3::FUnknown* context) override;
    vst3::tresult VST3_CALL terminate() override;

    // --- IComponent -----------------------------------------------------------------------
    vst3::tresult VST3_CALL getControllerClassId(vst3::TUID classId) override;
    vst3::tresult VST3_CALL setIoMode(vst3::IoMode mode) override;
    vst3::int32 VST3_CALL getBusCount(vst3::MediaType type, vst3::BusDirection dir) override;
    vst3::tresult VST3_CALL getBusInfo(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                                       vst3::BusInfo& bus) override;
    vst3::tresult VST3_CALL getRoutingInfo(vst3::RoutingInfo& inInfo, vst3::RoutingInfo& outInfo) override;
    vst3::tresult VST3_CALL activateBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                                        vst3::TBool state) override;
    vst3::tresult VST3_CALL setActive(vst3::TBool state) override;
    vst3::tresult VST3_CALL setState(vst3::IBStream* state) override;  // the component's (IComponent and IEditController share the slot's name)
    vst3::tresult VST3_CALL getState(vst3::IBStream* state) override;

    // --- IAudioProcessor --------------------------------------------------------------------
    vst3::tresult VST3_CALL setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 numIns,
                                               vst3::SpeakerArrangement* outputs, vst3::int32 numOuts) override;
    vst3::tresult VST3_CALL getBusArrangement(vst3::BusDirection dir, vst3::int32 index,
                                              vst3::SpeakerArrangement& arr) override;
    vst3::tresult VST3_CALL canProcessSampleSize(vst3::int32 symbolicSampleSize) override;
    vst3::uint32 VST3_CALL getLatencySamples() override { return 0; }
    vst3::tresult VST3_CALL setupProcessing(vst3::ProcessSetup& setup) override;
    vst3::tresult VST3_CALL setProcessing(vst3::TBool state) override;
    vst3::tresult VST3_CALL process(vst3::ProcessData& data) override;
    vst3::uint32 VST3_CALL getTailSamples() override;

    // --- IEditController ----------------------------------------------------------------------
    vst3::tresult VST3_CALL setComponentState(vst3::IBStream* state) override;
    // setState and getState: IComponent's and IEditController's slots of the
    // same name are one function each here. The component's state carries
    // everything; a controller state given back is that same state.
    vst3::int32 VST3_CALL getParameterCount() override { return kIdCount; }
    vst3::tresult VST3_CALL getParameterInfo(vst3::int32 paramIndex, vst3::ParameterInfo& info) override;
    vst3::tresult VST3_CALL getParamStringByValue(vst3::ParamID id, vst3::ParamValue valueNormalized,
                                                  vst3::String128 string) override;
    vst3::tresult VST3_CALL getParamValueByString(vst3::ParamID id, vst3::TChar* string,
                                                  vst3::ParamValue& valueNormalized) override;
    vst3::ParamValue VST3_CALL normalizedParamToPlain(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
    vst3::ParamValue VST3_CALL plainParamToNormalized(vst3::ParamID id, vst3::ParamValue plainValue) override;
    vst3::ParamValue VST3_CALL getParamNormalized(vst3::ParamID id) override;
    vst3::tresult VST3_CALL setParamNormalized(vst3::ParamID id, vst3::ParamValue value) override;
    vst3::tresult VST3_CALL setComponentHandler(vst3::IComponentHandler* handler) override;
    vst3::IPlugView* VST3_CALL createView(vst3::FIDString name) override;

    // --- IUnitInfo -----------------------------------------------------------------------------
    vst3::int32 VST3_CALL getUnitCount() override { return 1; }
    vst3::tresult VST3_CALL getUnitInfo(vst3::int32 unitIndex, vst3::UnitInfo& info) override;
    vst3::int32 VST3_CALL getProgramListCount() override { return 1; }
    vst3::tresult VST3_CALL getProgramListInfo(vst3::int32 listIndex, vst3::ProgramListInfo& info) override;
    vst3::tresult VST3_CALL getProgramName(vst3::ProgramListID listId, vst3::int32 programIndex,
                                           vst3::String128 name) override;
    vst3::tresult VST3_CALL getProgramInfo(vst3::ProgramListID, vst3::int32, vst3::CString, vst3::String128) override {
        return vst3::kResultFalse;
    }
    vst3::tresult VST3_CALL hasProgramPitchNames(vst3::ProgramListID, vst3::int32) override { return vst3::kResultFalse; }
    vst3::tresult VST3_CALL getProgramPitchName(vst3::ProgramListID, vst3::int32, vst3::int16, vst3::String128) override {
        return vst3::kResultFalse;
    }
    vst3::UnitID VST3_CALL getSelectedUnit() override { return vst3::kRootUnitId; }
    vst3::tresult VST3_CALL selectUnit(vst3::UnitID unitId) override;
    vst3::tresult VST3_CALL getUnitByBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 busIndex,
                                         vst3::int32 channel, vst3::UnitID& unitId) override;
    vst3::tresult VST3_CALL setUnitProgramData(vst3::int32, vst3::int32, vst3::IBStream*) override {
        return vst3::kNotImplemented;
    }

    // --- ParameterBridge (the editor; GUI thread) ------------------------------------
    float getParameter(int32_t index) override;
    void getParameterDisplay(int32_t index, char* text) override;
    float getParameterDefault(int32_t index) override { return parameterDefault(index); }
    bool beginEdit(int32_t index) override;
    void setParameterAutomated(int32_t index, float value) override;
    bool endEdit(int32_t index) override;
    bool isStereoOutput() const override { return core.isStereoOutput(); }

    PluginCore& getCore() { return core; }

    // Live objects of this class in the module (a leak check for the tests).
    static int liveInstances();

private:
    ~Vst3Plugin();

    // The core's notifications (any thread, the audio thread included).
    void parameterChanged(int32_t index, float value) override;
    void stereoOutputChanged(bool stereo) override;

    bool allocateBuffers(int32_t frames);
    void processChunk(float** in, float** out, int32_t frames);
    void applyChanges(vst3::IParameterChanges* changes);
    bool readStream(vst3::IBStream* stream, uint8_t* bytes, size_t size, bool& exact);
    void controllerFromState(int32_t program, const float (&values)[kParameterCount], bool bypassed);

    std::atomic<vst3::uint32> references{1};
    PluginCore core;
    bool initialized = false;
    bool active = false;

    // Processing set-up (set while inactive).
    double sampleRate = 44100;
    int32_t capacity = 0;                  // frames per chunk the buffers hold
    std::unique_ptr<float[]> buffers;      // silence, discard, dry left, dry right
    float* silence = nullptr;
    float* discard = nullptr;
    float* dry[2] = {nullptr, nullptr};

    // Bypass: the target (any thread) and the audio thread's ramp.
    std::atomic<bool> bypassed{false};
    float bypassMix = 0;    // 0 processed, 1 dry
    float bypassStep = 0;   // per sample, for a 10 ms ramp

    // The controller's values (GUI thread), by id, normalized, and which of
    // the parameters' values the processor has not had yet (one bit per id).
    std::atomic<double> controllerValues[kIdCount];
    std::atomic<uint32_t> unsentValues{0};
    vst3::IComponentHandler* componentHandler = nullptr;
    EnsembleEditor* editor = nullptr;
};
