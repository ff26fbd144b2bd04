/*
 * Loads a VST 3 module, creates its audio component and edit controller, and drives them as a host
 * does while recording what the plug-in asks for in return. Module owns the library and its
 * factory; Instance::create() builds on them, after which setup() and arrange() come before
 * start(), process() and stop(). Parameter values reach the controller at once and the processor
 * with a later block. The streams, change lists, handlers and messages are the host's side of the
 * interfaces, and reference counts let close() report what the plug-in still holds. An Instance
 * has to be closed before its Module is destroyed, because that unloads the plug-in's code.
 */
#include "host/Vst3Host.h"

#include <cstring>
#include <map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

using namespace vst3;

namespace vst3host {

namespace {

// One step of a queryInterface: on a matching id it stores the pointer converted to that interface
// and adds the reference the caller must later release. On a mismatch `obj` is left alone, so
// callers can chain several tries with || and clear it themselves at the end.
template <class Interface, class Object>
bool answer(Object* object, const TUID iid, void** obj) {
    if (!sameUid(iid, Interface::iid)) return false;
    *obj = static_cast<Interface*>(object);
    object->addRef();
    return true;
}

// Counts the attribute lists and messages alive in the whole process, not per instance. A message
// brings its own list, so one that is never released adds 2. Atomic because a plug-in may create
// and release them on different threads.
std::atomic<int> liveHostObjects{0};

// An attribute list: integers, floats, strings and binary blobs by key.
class AttributeList final : public IAttributeList, public Counted {
public:
    AttributeList() { ++liveHostObjects; }
    ~AttributeList() { --liveHostObjects; }
    tresult VST3_CALL queryInterface(const TUID iid, void** obj) override {
        if (answer<FUnknown>(this, iid, obj) || answer<IAttributeList>(this, iid, obj)) return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 VST3_CALL addRef() override { return up(); }
    uint32 VST3_CALL release() override {
        const uint32 n = down();
        // Nothing may touch the object after this, so the count to return was taken into a local
        // first.
        if (n == 0) delete this;
        return n;
    }
    tresult VST3_CALL setInt(AttrID id, int64 value) override {
        if (!id) return kInvalidArgument;
        ints[id] = value;
        return kResultOk;
    }
    tresult VST3_CALL getInt(AttrID id, int64& value) override {
        // A null id counts as a missing key, since building a std::string from a null pointer is
        // undefined. `value` stays unchanged when nothing is found. Each type has its own map, so
        // an integer and a float under one key do not disturb each other.
        auto it = id ? ints.find(id) : ints.end();
        if (it == ints.end()) return kResultFalse;
        value = it->second;
        return kResultOk;
    }
    tresult VST3_CALL setFloat(AttrID id, double value) override {
        if (!id) return kInvalidArgument;
        floats[id] = value;
        return kResultOk;
    }
    tresult VST3_CALL getFloat(AttrID id, double& value) override {
        auto it = id ? floats.find(id) : floats.end();
        if (it == floats.end()) return kResultFalse;
        value = it->second;
        return kResultOk;
    }
    tresult VST3_CALL setString(AttrID id, const TChar* string) override {
        if (!id || !string) return kInvalidArgument;
        strings[id] = string;
        return kResultOk;
    }
    tresult VST3_CALL getString(AttrID id, TChar* string, uint32 sizeInBytes) override {
        auto it = id ? strings.find(id) : strings.end();
        // Below 2 bytes not even the terminator fits, and the subtraction that follows would wrap
        // around.
        if (it == strings.end() || !string || sizeInBytes < 2) return kResultFalse;
        // The size is in bytes but the text in 16-bit units: 8 bytes give 4 units, so at most 3
        // characters and the closing zero. Longer text is cut and still reported as kResultOk.
        const size_t units = std::min<size_t>(it->second.size(), sizeInBytes / 2 - 1);
        std::memcpy(string, it->second.data(), units * 2);
        string[units] = 0;
        return kResultOk;
    }
    tresult VST3_CALL setBinary(AttrID id, const void* data, uint32 sizeInBytes) override {
        // A null pointer is accepted with size 0 and stores an empty blob.
        if (!id || (!data && sizeInBytes)) return kInvalidArgument;
        const auto* bytes = static_cast<const uint8_t*>(data);
        blobs[id].assign(bytes, bytes + sizeInBytes);
        return kResultOk;
    }
    tresult VST3_CALL getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override {
        auto it = id ? blobs.find(id) : blobs.end();
        if (it == blobs.end()) return kResultFalse;
        // Hands out the list's own storage, not a copy. The pointer holds until this key is set
        // again or the list is destroyed; setting other keys does not move it.
        data = it->second.data();
        sizeInBytes = static_cast<uint32>(it->second.size());
        return kResultOk;
    }

private:
    std::map<std::string, int64> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::u16string> strings;
    std::map<std::string, std::vector<uint8_t>> blobs;
};

// A message owns one reference to its attribute list from construction to destruction.
// getAttributes() lends the list without adding a reference, so a receiver that wants to keep it
// longer than the message has to add its own.
class Message final : public IMessage, public Counted {
public:
    Message() : attributes(new AttributeList) { ++liveHostObjects; }
    ~Message() {
        attributes->release();
        --liveHostObjects;
    }
    tresult VST3_CALL queryInterface(const TUID iid, void** obj) override {
        if (answer<FUnknown>(this, iid, obj) || answer<IMessage>(this, iid, obj)) return kResultOk;
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 VST3_CALL addRef() override { return up(); }
    uint32 VST3_CALL release() override {
        const uint32 n = down();
        if (n == 0) delete this;
        return n;
    }
    FIDString VST3_CALL getMessageID() override { return id.c_str(); }
    // A null id becomes the empty string, because assigning a null pointer to a std::string is
    // undefined. The pointer given out earlier by getMessageID() may no longer be valid after
    // this.
    void VST3_CALL setMessageID(FIDString newId) override { id = newId ? newId : ""; }
    IAttributeList* VST3_CALL getAttributes() override { return attributes; }

private:
    std::string id;
    AttributeList* attributes;
};

// Releases a pointer the host holds and returns what the release said.
template <class T>
uint32_t drop(T*& p) {
    if (!p) return 0;
    const uint32_t n = p->release();
    // Clearing the caller's pointer makes a second drop of it a no-op that returns 0.
    p = nullptr;
    return n;
}

}  // namespace

// Keeps code units below 0x100 as single bytes and replaces others with '?': U+00E9 becomes the
// byte E9, U+20AC a '?'. Null text gives an empty string.
std::string narrow(const TChar* text) {
    std::string out;
    for (; text && *text; ++text) out += *text < 0x100 ? static_cast<char>(*text) : '?';
    return out;
}

// The reverse of narrow() for single-byte text. Going through unsigned char matters where char is
// signed: byte E9 must become 0x00E9, not 0xFFE9.
std::u16string widen(const std::string& text) {
    std::u16string out;
    for (unsigned char c : text) out += static_cast<char16_t>(c);
    return out;
}

// Maps a bundle directory to the binary inside it: on Linux, "/p/Foo.vst3/" becomes
// "/p/Foo.vst3/Contents/x86_64-linux/Foo.so". A path that does not end in .vst3, does not exist or
// is a plain file comes back exactly as given, so a binary can also be named directly.
std::string bundleBinary(const std::string& bundle) {
    std::string path = bundle;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    const size_t slash = path.find_last_of("/\\");
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".vst3") != 0) return bundle;
    const std::string base = name.substr(0, name.size() - 5);
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return bundle;
    return path + (sizeof(void*) == 8 ? "/Contents/x86_64-win/" : "/Contents/x86-win/") + base + ".vst3";
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return bundle;
    return path + "/Contents/x86_64-linux/" + base + ".so";
#endif
}

// --- Module -------------------------------------------------------------------------

std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
    // Held by a unique_ptr from the start, so each early return below runs ~Module, which does
    // nothing without a handle and otherwise unloads the library.
    std::unique_ptr<Module> module(new Module());
    const std::string file = bundleBinary(path);
#if defined(_WIN32)
    module->handle = LoadLibraryA(file.c_str());
    if (!module->handle) {
        error = "cannot load module " + file + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    using Init = bool (*)();
    // InitDll is optional here and only a failing one stops the load, whereas the other branch
    // insists on both ModuleEntry and ModuleExit.
    if (auto init = reinterpret_cast<Init>(module->symbol("InitDll")); init && !init()) {
        error = file + ": InitDll failed";
        return nullptr;
    }
#else
    // dlopen looks for a name without a slash in the library search path, so "Foo.so" is turned
    // into "./Foo.so". RTLD_NOW makes unresolved symbols fail here rather than at a later call,
    // and RTLD_LOCAL keeps the module's symbols from resolving those of others.
    module->handle = dlopen(file.find('/') == std::string::npos ? ("./" + file).c_str() : file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->handle) {
        const char* message = dlerror();
        error = message ? message : ("cannot load module " + file);
        return nullptr;
    }
    using Entry = bool (*)(void*);
    auto entry = reinterpret_cast<Entry>(module->symbol("ModuleEntry"));
    if (!entry || !module->symbol("ModuleExit")) {
        error = file + " has no ModuleEntry or ModuleExit";
        return nullptr;
    }
    if (!entry(module->handle)) {
        error = file + ": ModuleEntry failed";
        return nullptr;
    }
#endif
    using GetFactory = IPluginFactory*(VST3_CALL*)();
    auto get = reinterpret_cast<GetFactory>(module->symbol("GetPluginFactory"));
    if (!get) {
        error = file + " is not a VST 3 module (no GetPluginFactory)";
        return nullptr;
    }
    module->pluginFactory = get();
    if (!module->pluginFactory) {
        error = file + ": GetPluginFactory returned no factory";
        return nullptr;
    }
    void* p = nullptr;
    // The newer factory interfaces are optional, and their pointers stay unset when refused. Each
    // success holds a further reference, which releaseFactory() gives back.
    if (module->pluginFactory->queryInterface(IPluginFactory2::iid, &p) == kResultOk)
        module->pluginFactory2 = static_cast<IPluginFactory2*>(p);
    if (module->pluginFactory->queryInterface(IPluginFactory3::iid, &p) == kResultOk)
        module->pluginFactory3 = static_cast<IPluginFactory3*>(p);
    return module;
}

// The base factory goes last, so the count recorded no longer contains the references taken for
// the two newer interfaces. The check keeps that count when ~Module calls this again after an
// explicit release.
void Module::releaseFactory() {
    drop(pluginFactory3);
    drop(pluginFactory2);
    if (pluginFactory) lastFactoryCount = drop(pluginFactory);
}

// The order is fixed: the factory is released while its code is still mapped, then the module's
// exit function runs, and only then is the library let go. No object from the module may be used
// afterwards.
Module::~Module() {
    if (!handle) return;
    releaseFactory();
#if defined(_WIN32)
    using Exit = bool (*)();
    if (auto exit = reinterpret_cast<Exit>(symbol("ExitDll"))) exit();
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    using Exit = bool (*)();
    if (auto exit = reinterpret_cast<Exit>(symbol("ModuleExit"))) exit();
    dlclose(handle);
#endif
}

// Gives null for a name the library does not export; callers test for that to tell optional entry
// points from required ones.
void* Module::symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

// --- Host objects -----------------------------------------------------------------------

tresult MemoryStream::queryInterface(const TUID iid, void** obj) {
    if (answer<FUnknown>(this, iid, obj) || answer<IBStream>(this, iid, obj)) return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (numBytes < 0 || (!buffer && numBytes)) return kInvalidArgument;
    // seek() may leave the position beyond the end, and the inner min keeps the subtraction from
    // wrapping then. With 10 bytes and position 8, a read of 4 gives 2; from position 15 it gives
    // 0. A short read still returns kResultOk, so the reader has to look at numBytesRead.
    const size_t n = std::min(static_cast<size_t>(numBytes), data.size() - std::min(position, data.size()));
    if (n) std::memcpy(buffer, data.data() + position, n);
    position += n;
    if (numBytesRead) *numBytesRead = static_cast<int32>(n);
    return kResultOk;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (numBytes < 0 || (!buffer && numBytes)) return kInvalidArgument;
    // Grows only when the write passes the end; otherwise bytes are overwritten in place. Writing
    // 2 bytes at position 6 of a 4-byte stream makes it 8 long, with bytes 4 and 5 zero.
    if (data.size() < position + static_cast<size_t>(numBytes)) data.resize(position + static_cast<size_t>(numBytes));
    if (numBytes) std::memcpy(data.data() + position, buffer, static_cast<size_t>(numBytes));
    position += static_cast<size_t>(numBytes);
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result) {
    // An unknown mode also lands on the end as its base, but the next line refuses it before the
    // position changes. On 10 bytes, -4 from the end gives position 6.
    int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<int64>(position) : static_cast<int64>(data.size());
    if (mode < kIBSeekSet || mode > kIBSeekEnd || base + pos < 0) return kInvalidArgument;
    position = static_cast<size_t>(base + pos);
    if (result) *result = static_cast<int64>(position);
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos) {
    if (!pos) return kInvalidArgument;
    *pos = static_cast<int64>(position);
    return kResultOk;
}

tresult ValueQueue::queryInterface(const TUID iid, void** obj) {
    if (answer<FUnknown>(this, iid, obj) || answer<IParamValueQueue>(this, iid, obj)) return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult ValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    if (index < 0 || index >= getPointCount()) return kInvalidArgument;
    sampleOffset = points[static_cast<size_t>(index)].first;
    value = points[static_cast<size_t>(index)].second;
    return kResultOk;
}

// Points stay in the order of the calls, with no sorting or merging, so two values for the same
// offset are both kept.
tresult ValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    index = getPointCount();
    points.emplace_back(sampleOffset, value);
    return kResultOk;
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj) {
    if (answer<FUnknown>(this, iid, obj) || answer<IParameterChanges>(this, iid, obj)) return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index) {
    if (index < 0 || index >= getParameterCount()) return nullptr;
    return queues[static_cast<size_t>(index)].get();
}

// Keeps one queue per parameter: a known id returns its existing queue, a new one is appended. The
// list goes on owning the queue, and the returned pointer carries no extra reference.
IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (size_t i = 0; i < queues.size(); ++i)
        if (queues[i]->id == id) {
            index = static_cast<int32>(i);
            return queues[i].get();
        }
    // Taken before the append, when the count equals the index the new queue will get.
    index = getParameterCount();
    queues.emplace_back(new ValueQueue);
    queues.back()->id = id;
    return queues.back().get();
}

void ParameterChanges::add(ParamID id, int32 offset, ParamValue value) {
    int32 index = 0;
    IParamValueQueue* queue = addParameterData(id, index);
    // `index` is reused for the point's position; neither value is needed here.
    queue->addPoint(offset, value, index);
}

tresult ComponentHandler::queryInterface(const TUID iid, void** obj) {
    if (answer<FUnknown>(this, iid, obj) || answer<IComponentHandler>(this, iid, obj)) return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

// Edits of all kinds go into one list, so their order can be checked across parameters. The lock
// is there because edits may arrive on one thread while another reads or clears them.
tresult ComponentHandler::beginEdit(ParamID id) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back({Edit::Begin, id, 0});
    return kResultOk;
}

tresult ComponentHandler::performEdit(ParamID id, ParamValue value) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back({Edit::Perform, id, value});
    return kResultOk;
}

tresult ComponentHandler::endEdit(ParamID id) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back({Edit::End, id, 0});
    return kResultOk;
}

tresult ComponentHandler::restartComponent(int32 flags) {
    std::lock_guard<std::mutex> lock(mutex);
    // A restart has no parameter, so its flags travel in the value field; a double holds any
    // 32-bit integer exactly.
    recorded.push_back({Edit::Restart, 0, static_cast<double>(flags)});
    return kResultOk;
}

std::vector<Edit> ComponentHandler::edits() const {
    // Returns a copy made under the lock, so the caller can walk it while further edits arrive.
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

void ComponentHandler::clearEdits() {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

tresult HostApplication::queryInterface(const TUID iid, void** obj) {
    if (answer<FUnknown>(this, iid, obj) || answer<IHostApplication>(this, iid, obj)) return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult HostApplication::getName(String128 name) {
    const std::u16string text = u"Ensemblix test host";
    // Copies the closing zero as well: 19 characters make 20 units, well within the 128 of a
    // String128.
    std::memcpy(name, text.c_str(), (text.size() + 1) * sizeof(TChar));
    return kResultOk;
}

tresult HostApplication::createInstance(TUID cid, TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // The class id and the interface id must both name the same interface. The caller receives the
    // new object's first reference and has to release it.
    if (sameUid(cid, IMessage::iid) && sameUid(iid, IMessage::iid)) {
        *obj = static_cast<IMessage*>(new Message);
        return kResultOk;
    }
    if (sameUid(cid, IAttributeList::iid) && sameUid(iid, IAttributeList::iid)) {
        *obj = static_cast<IAttributeList*>(new AttributeList);
        return kResultOk;
    }
    return kNoInterface;
}

int HostApplication::liveObjects() { return liveHostObjects.load(); }

tresult PlugFrame::queryInterface(const TUID iid, void** obj) {
    // Where IRunLoop is a second base, a direct conversion to FUnknown would be ambiguous, so the
    // path through IPlugFrame is spelled out. It also gives the same FUnknown pointer at each
    // query.
    if (answer<FUnknown>(static_cast<IPlugFrame*>(this), iid, obj) || answer<IPlugFrame>(this, iid, obj))
        return kResultOk;
#if !defined(_WIN32)
    if (answer<IRunLoop>(this, iid, obj)) return kResultOk;
#endif
    *obj = nullptr;
    return kNoInterface;
}

tresult PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    // Counts refused requests too. The view gets its onSize() within this same call, before
    // resizeView() returns to the plug-in.
    ++resizeRequests;
    return view && newSize ? view->onSize(newSize) : kInvalidArgument;
}

#if !defined(_WIN32)
tresult PlugFrame::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    if (!handler) return kInvalidArgument;
    // The list holds a reference until the handler is unregistered. Registering a handler twice
    // makes two entries, and each needs its own unregister call.
    handler->addRef();
    events.emplace_back(handler, fd);
    return kResultOk;
}

tresult PlugFrame::unregisterEventHandler(IEventHandler* handler) {
    for (auto it = events.begin(); it != events.end(); ++it)
        if (it->first == handler) {
            // The entry goes before the reference, as the release may destroy the handler. Erasing
            // also invalidates the iterator, so the loop has to end here.
            events.erase(it);
            handler->release();
            return kResultOk;
        }
    return kInvalidArgument;
}

tresult PlugFrame::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    if (!handler) return kInvalidArgument;
    handler->addRef();
    timers.emplace_back(handler, milliseconds);
    return kResultOk;
}

tresult PlugFrame::unregisterTimer(ITimerHandler* handler) {
    for (auto it = timers.begin(); it != timers.end(); ++it)
        if (it->first == handler) {
            timers.erase(it);
            handler->release();
            return kResultOk;
        }
    return kInvalidArgument;
}

void PlugFrame::runOnce() {
    // Walks a copy, because a handler may register or unregister from inside its callback and so
    // change the list. Nothing is polled or timed: each handler is called once per pass, whatever
    // its descriptor's state or its interval. The timers are copied after the event handlers ran,
    // so one added there fires in the same pass.
    const auto e = events;
    for (const auto& [handler, fd] : e) handler->onFDIsSet(fd);
    const auto t = timers;
    for (const auto& [handler, interval] : t) handler->onTimer();
}
#endif

// --- Instance ---------------------------------------------------------------------------

std::unique_ptr<Instance> Instance::create(const Module& module, std::string& error) {
    IPluginFactory* factory = module.factory();
    // Built before anything is asked of the factory, since it contains the host context passed on
    // below. An early return destroys it, and close() then gives back what had been taken so far.
    std::unique_ptr<Instance> instance(new Instance());
    if (module.factory3()) module.factory3()->setHostContext(&instance->hostContext);
    PClassInfo info{};
    int32 audioClass = -1;
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        // Stops at the first match because `info` is overwritten by each call and its class id is
        // used for the creation below.
        if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, "Audio Module Class") == 0) {
            audioClass = i;
            break;
        }
    }
    if (audioClass < 0) {
        error = "the factory has no audio module class";
        return nullptr;
    }
    void* p = nullptr;
    if (factory->createInstance(info.cid, IComponent::iid, &p) != kResultOk || !p) {
        error = "createInstance(IComponent) failed";
        return nullptr;
    }
    instance->comp = static_cast<IComponent*>(p);
    if (instance->comp->initialize(&instance->hostContext) != kResultOk) {
        error = "component initialize failed";
        return nullptr;
    }
    if (instance->comp->queryInterface(IAudioProcessor::iid, &p) != kResultOk) {
        error = "the component is no IAudioProcessor";
        return nullptr;
    }
    instance->proc = static_cast<IAudioProcessor*>(p);
    // A component that answers IEditController itself has already been initialized, so only the
    // other branch initializes a controller and sets separateController. That flag later decides
    // about connecting, terminating and counting.
    if (instance->comp->queryInterface(IEditController::iid, &p) == kResultOk) {
        instance->ctrl = static_cast<IEditController*>(p);
    } else {
        TUID controllerId;
        if (instance->comp->getControllerClassId(controllerId) != kResultOk ||
            factory->createInstance(controllerId, IEditController::iid, &p) != kResultOk || !p) {
            error = "no edit controller";
            return nullptr;
        }
        instance->ctrl = static_cast<IEditController*>(p);
        instance->separateController = true;
        if (instance->ctrl->initialize(&instance->hostContext) != kResultOk) {
            error = "controller initialize failed";
            return nullptr;
        }
    }
    instance->ctrl->setComponentHandler(&instance->componentHandler);
    if (instance->separateController) {
        if (instance->comp->queryInterface(IConnectionPoint::iid, &p) == kResultOk)
            instance->compPoint = static_cast<IConnectionPoint*>(p);
        if (instance->ctrl->queryInterface(IConnectionPoint::iid, &p) == kResultOk)
            instance->ctrlPoint = static_cast<IConnectionPoint*>(p);
        // Messages travel both ways, so each side is told of the other, and only when both offer a
        // connection point.
        if (instance->compPoint && instance->ctrlPoint) {
            instance->compPoint->connect(instance->ctrlPoint);
            instance->ctrlPoint->connect(instance->compPoint);
        }
    }
    if (instance->ctrl->queryInterface(IUnitInfo::iid, &p) == kResultOk) instance->units = static_cast<IUnitInfo*>(p);
    // The component's state to the controller, as hosts do at creation.
    MemoryStream state;
    if (instance->comp->getState(&state) == kResultOk) {
        // getState() left the position behind the last byte written; without the rewind the
        // controller would find nothing to read.
        state.position = 0;
        instance->ctrl->setComponentState(&state);
    }
    return instance;
}

Instance::~Instance() { close(); }

tresult Instance::setup(const Setup& s) {
    // Kept because process() repeats it in the context of each block.
    sampleRate = s.sampleRate;
    ProcessSetup setup{s.processMode, s.sampleSize, s.maxBlock, s.sampleRate};
    return proc->setupProcessing(setup);
}

tresult Instance::arrange(bool stereoIn, bool stereoOut) {
    SpeakerArrangement in = stereoIn ? kArrangementStereo : kArrangementMono;
    SpeakerArrangement out = stereoOut ? kArrangementStereo : kArrangementMono;
    // Describes one bus in each direction, matching what process() passes. VST 3 negotiates
    // arrangements while the component is inactive, so this belongs before start().
    return proc->setBusArrangements(&in, 1, &out, 1);
}

tresult Instance::start() {
    const tresult r = comp->setActive(1);
    if (r != kResultOk) return r;
    // Set before setProcessing() is tried, so that stop() still deactivates the component if that
    // call fails.
    active = true;
    return proc->setProcessing(1);
}

void Instance::stop() {
    if (!active) return;
    // Undoes start() in reverse order.
    proc->setProcessing(0);
    comp->setActive(0);
    active = false;
}

// Runs one block with at most one bus each way; a null `inputs` or `outputs` means no bus on that
// side. The buffers are 32-bit floats, so setup() must have chosen that sample size, and `frames`
// may not exceed its maximum block.
tresult Instance::process(float* const* inputs, int32_t inChannels, float* const* outputs, int32_t outChannels,
                          int32_t frames, ParameterChanges* changes, int32_t processMode) {
    AudioBusBuffers in{};
    in.numChannels = inChannels;
    in.channelBuffers32 = const_cast<float**>(inputs);
    AudioBusBuffers out{};
    out.numChannels = outChannels;
    out.channelBuffers32 = const_cast<float**>(outputs);
    ProcessContext context{};
    context.sampleRate = sampleRate;
    ProcessData data{};
    data.processMode = processMode;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = inputs ? 1 : 0;
    data.numOutputs = outputs ? 1 : 0;
    data.inputs = inputs ? &in : nullptr;
    data.outputs = outputs ? &out : nullptr;
    // A list supplied by the caller replaces the pending one for this block. Values from
    // setParameter() then keep waiting for a call without `changes`.
    data.inputParameterChanges = changes ? changes : &pendingChanges;
    // Emptied first, so that afterwards it holds this block's output changes only.
    outputChanges.clear();
    data.outputParameterChanges = &outputChanges;
    data.processContext = &context;
    const tresult r = proc->process(data);
    silenceFlags = out.silenceFlags;
    // Clears the pending values once they were offered, even when the block failed.
    if (!changes) pendingChanges.clear();
    return r;
}

// Plays both halves of a parameter change: the controller sees the value now, the processor at
// offset 0 of the next block that uses the pending list.
void Instance::setParameter(ParamID id, double value) {
    ctrl->setParamNormalized(id, value);
    pendingChanges.add(id, 0, value);
}

std::vector<uint8_t> Instance::componentState() {
    MemoryStream stream;
    // A failed call and an empty state both come back as an empty vector.
    if (comp->getState(&stream) != kResultOk) return {};
    return stream.data;
}

std::vector<uint8_t> Instance::controllerState() {
    MemoryStream stream;
    if (ctrl->getState(&stream) != kResultOk) return {};
    return stream.data;
}

tresult Instance::setComponentState(const std::vector<uint8_t>& bytes) {
    MemoryStream stream(bytes);
    const tresult r = comp->setState(&stream);
    if (r != kResultOk) return r;
    // The component has moved the first stream's position, so the controller gets a fresh one
    // starting at byte 0. It is only told once the component has accepted the state.
    MemoryStream again(bytes);
    return ctrl->setComponentState(&again);
}

tresult Instance::setControllerState(const std::vector<uint8_t>& bytes) {
    MemoryStream stream(bytes);
    return ctrl->setState(&stream);
}

std::string Instance::parameterText(ParamID id, double value) {
    String128 text{};
    // The marker tells a refusal apart from a parameter whose text is empty.
    if (ctrl->getParamStringByValue(id, value, text) != kResultOk) return "<refused>";
    return narrow(text);
}

Instance::Leaks Instance::close() {
    // Runs once: an explicit close() and the later one from ~Instance give the same counts.
    if (closed) return leaks;
    closed = true;
    stop();
    // Detached before teardown so that the controller lets go of the handler, whose references are
    // counted at the end.
    if (ctrl) ctrl->setComponentHandler(nullptr);
    if (compPoint && ctrlPoint) {
        compPoint->disconnect(ctrlPoint);
        ctrlPoint->disconnect(compPoint);
    }
    drop(compPoint);
    drop(ctrlPoint);
    drop(units);
    if (ctrl) {
        if (separateController) ctrl->terminate();
        // With a separate controller, what remains after this release is held by others. When the
        // component is its own controller, the host's `comp` reference is still in that count, so
        // 0 is recorded and the component's figure covers both.
        leaks.controller = separateController ? drop(ctrl) : (drop(ctrl), 0);
    }
    drop(proc);
    if (comp) {
        comp->terminate();
        // The last reference the host took on the component, so anything above 0 is held
        // elsewhere.
        leaks.component = drop(comp);
    }
    // What the plug-in still holds of the host's own objects (each starts at one).
    leaks.hostObjects = (componentHandler.count() - 1) + (hostContext.count() - 1) +
                        static_cast<uint32_t>(HostApplication::liveObjects());
    // If the plug-in keeps one reference to the host context and one message, the sum is 0 + 1 + 2
    // = 3, as the message counts together with its attribute list.
    return leaks;
}

}  // namespace vst3host
