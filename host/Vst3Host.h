#pragma once

// A small VST 3 host: loads a bundle's module, creates the component and
// its controller through the factory, connects them, drives them as a host
// does and records what the plug-in sends back. Every interface pointer it
// obtains is released again, and it keeps the count that each last release
// returned, so a test can prove that nothing leaks a reference.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/vst3/Vst3Interfaces.h"

namespace vst3host {

// UTF-16 to and from 8-bit text (ASCII and Latin-1 as code points).
std::string narrow(const vst3::TChar* text);
std::u16string widen(const std::string& text);

// The binary inside a bundle for this platform (NAME.vst3/Contents/ARCH/NAME.so
// or .vst3), or the path itself when it names a file.
std::string bundleBinary(const std::string& bundle);

// A loaded module: entry function, factory, and on destruction the factory's
// release, exit function and unload.
class Module {
public:
    static std::unique_ptr<Module> load(const std::string& path, std::string& error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    vst3::IPluginFactory* factory() const { return pluginFactory; }
    vst3::IPluginFactory2* factory2() const { return pluginFactory2; }
    vst3::IPluginFactory3* factory3() const { return pluginFactory3; }
    void* symbol(const char* name) const;
    // What the factory's last release returned (0: the module freed it).
    uint32_t factoryCountAtRelease() const { return lastFactoryCount; }
    // Releases the factory now (the destructor does it otherwise).
    void releaseFactory();

private:
    Module() = default;
    void* handle = nullptr;
    vst3::IPluginFactory* pluginFactory = nullptr;
    vst3::IPluginFactory2* pluginFactory2 = nullptr;
    vst3::IPluginFactory3* pluginFactory3 = nullptr;
    uint32_t lastFactoryCount = 0;
};

// A host object's reference count, starting at one for its owner.
class Counted {
public:
    uint32_t count() const { return references.load(); }

protected:
    uint32_t up() { return ++references; }
    uint32_t down() { return --references; }  // the owner's reference keeps the object alive

private:
    std::atomic<uint32_t> references{1};
};

// A byte stream in memory.
class MemoryStream : public vst3::IBStream, public Counted {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 VST3_CALL addRef() override { return up(); }
    vst3::uint32 VST3_CALL release() override { return down(); }
    vst3::tresult VST3_CALL read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override;
    vst3::tresult VST3_CALL write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) override;
    vst3::tresult VST3_CALL seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override;
    vst3::tresult VST3_CALL tell(vst3::int64* pos) override;

    std::vector<uint8_t> data;
    size_t position = 0;
};

// One parameter's points in a block.
class ValueQueue : public vst3::IParamValueQueue, public Counted {
public:
    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 VST3_CALL addRef() override { return up(); }
    vst3::uint32 VST3_CALL release() override { return down(); }
    vst3::ParamID VST3_CALL getParameterId() override { return id; }
    vst3::int32 VST3_CALL getPointCount() override { return static_cast<vst3::int32>(points.size()); }
    vst3::tresult VST3_CALL getPoint(vst3::int32 index, vst3::int32& sampleOffset, vst3::ParamValue& value) override;
    vst3::tresult VST3_CALL addPoint(vst3::int32 sampleOffset, vst3::ParamValue value, vst3::int32& index) override;

    vst3::ParamID id = 0;
    std::vector<std::pair<vst3::int32, vst3::ParamValue>> points;
};

// The parameter changes of one block.
class ParameterChanges : public vst3::IParameterChanges, public Counted {
public:
    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 VST3_CALL addRef() override { return up(); }
    vst3::uint32 VST3_CALL release() override { return down(); }
    vst3::int32 VST3_CALL getParameterCount() override { return static_cast<vst3::int32>(queues.size()); }
    vst3::IParamValueQueue* VST3_CALL getParameterData(vst3::int32 index) override;
    vst3::IParamValueQueue* VST3_CALL addParameterData(const vst3::ParamID& id, vst3::int32& index) override;

    // One point for a parameter (a new queue, or the parameter's queue).
    void add(vst3::ParamID id, vst3::int32 offset, vst3::ParamValue value);
    void clear() { queues.clear(); }

    std::vector<std::unique_ptr<ValueQueue>> queues;
};

// What the controller sent the host.
struct Edit {
    enum Kind { Begin, Perform, End, Restart } kind;
    vst3::ParamID id;
    double value;  // Perform: the value; Restart: the flags
};

class ComponentHandler : public vst3::IComponentHandler, public Counted {
public:
    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 VST3_CALL addRef() override { return up(); }
    vst3::uint32 VST3_CALL release() override { return down(); }
    vst3::tresult VST3_CALL beginEdit(vst3::ParamID id) override;
    vst3::tresult VST3_CALL performEdit(vst3::ParamID id, vst3::ParamValue value) override;
    vst3::tresult VST3_CALL endEdit(vst3::ParamID id) override;
    vst3::tresult VST3_CALL restartComponent(vst3::int32 flags) override;

    std::vector<Edit> edits() const;
    void clearEdits();

private:
    mutable std::mutex mutex;
    std::vector<Edit> recorded;
};

// The host context: IHostApplication, which also makes messages and attribute lists.
class HostApplication : public vst3::IHostApplication, public Counted {
public:
    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 VST3_CALL addRef() override { return up(); }
    vst3::uint32 VST3_CALL release() override { return down(); }
    vst3::tresult VST3_CALL getName(vst3::String128 name) override;
    vst3::tresult VST3_CALL createInstance(vst3::TUID cid, vst3::TUID iid, void** obj) override;

    // Messages and attribute lists made for the plug-in and not yet freed.
    static int liveObjects();
};

// The host's window frame and, on Linux, its run loop: it records the
// handlers the view registers and calls them when asked.
class PlugFrame : public vst3::IPlugFrame, public Counted
#if !defined(_WIN32)
    , public vst3::IRunLoop
#endif
{
public:
    vst3::tresult VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 VST3_CALL addRef() override { return up(); }
    vst3::uint32 VST3_CALL release() override { return down(); }
    vst3::tresult VST3_CALL resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) override;
#if !defined(_WIN32)
    vst3::tresult VST3_CALL registerEventHandler(vst3::IEventHandler* handler, vst3::FileDescriptor fd) override;
    vst3::tresult VST3_CALL unregisterEventHandler(vst3::IEventHandler* handler) override;
    vst3::tresult VST3_CALL registerTimer(vst3::ITimerHandler* handler, vst3::TimerInterval milliseconds) override;
    vst3::tresult VST3_CALL unregisterTimer(vst3::ITimerHandler* handler) override;
    // Calls every timer and every event handler once (as the host's GUI loop does).
    void runOnce();
    size_t handlerCount() const { return events.size() + timers.size(); }
    std::vector<std::pair<vst3::IEventHandler*, int>> events;
    std::vector<std::pair<vst3::ITimerHandler*, vst3::TimerInterval>> timers;
#endif
    int resizeRequests = 0;
};

// How the host proposes its set-up.
struct Setup {
    double sampleRate = 44100;
    int32_t maxBlock = 1024;
    int32_t processMode = vst3::kRealtime;
    int32_t sampleSize = vst3::kSample32;
};

// The component and controller of the module's first audio class, created,
// initialized and connected as Ardour does it.
class Instance {
public:
    static std::unique_ptr<Instance> create(const Module& module, std::string& error);
    ~Instance();  // stops, disconnects, terminates and releases everything
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vst3::IComponent* component() const { return comp; }
    vst3::IAudioProcessor* processor() const { return proc; }
    vst3::IEditController* controller() const { return ctrl; }
    vst3::IUnitInfo* unitInfo() const { return units; }
    ComponentHandler& handler() { return componentHandler; }
    HostApplication& context() { return hostContext; }

    // setupProcessing, bus arrangements (true: stereo), activation.
    vst3::tresult setup(const Setup& setup);
    vst3::tresult arrange(bool stereoIn, bool stereoOut);
    vst3::tresult start();  // setActive(1), setProcessing(1)
    void stop();            // setProcessing(0), setActive(0)

    // One process call over the given channels (in place when in == out).
    vst3::tresult process(float* const* inputs, int32_t inChannels, float* const* outputs, int32_t outChannels,
                          int32_t frames, ParameterChanges* changes = nullptr, int32_t processMode = vst3::kRealtime);
    uint64_t lastSilenceFlags() const { return silenceFlags; }

    // A parameter change both ways, as a host sets one: the controller now,
    // the processor at the next block.
    void setParameter(vst3::ParamID id, double value);
    ParameterChanges& pending() { return pendingChanges; }

    std::vector<uint8_t> componentState();
    std::vector<uint8_t> controllerState();
    vst3::tresult setComponentState(const std::vector<uint8_t>& bytes);  // component, then controller
    vst3::tresult setControllerState(const std::vector<uint8_t>& bytes);

    std::string parameterText(vst3::ParamID id, double value);
    // Tears down now and returns the counts the last releases of the
    // component and the controller returned, and the references the plug-in
    // still holds on the host's objects (all zero when nothing leaks).
    struct Leaks {
        uint32_t component = 0, controller = 0, hostObjects = 0;
    };
    Leaks close();

private:
    Instance() = default;
    vst3::IComponent* comp = nullptr;
    vst3::IAudioProcessor* proc = nullptr;
    vst3::IEditController* ctrl = nullptr;
    vst3::IUnitInfo* units = nullptr;
    vst3::IConnectionPoint* compPoint = nullptr;
    vst3::IConnectionPoint* ctrlPoint = nullptr;
    bool separateController = false;
    bool active = false;
    bool closed = false;
    ComponentHandler componentHandler;
    HostApplication hostContext;
    ParameterChanges pendingChanges;
    ParameterChanges outputChanges;
    uint64_t silenceFlags = 0;
    double sampleRate = 44100;
    Leaks leaks;
};

}  // namespace vst3host
