// The VST 3 binary interface as far as this project uses it: basic types,
// result codes, interface ids, the interfaces (pure virtual classes whose
// method order is the function table's slot order) and the records they
// pass. Every record's size and offsets are pinned below for x86_64 Linux
// and 32- and 64-bit Windows (tests/unit/check-abi-layouts.sh compiles this
// header for each of them).
//
// Rules an interface here follows: only pure virtual methods, in slot order,
// no data members, no virtual destructor, no overloads; every method uses the
// platform's COM calling convention (stdcall on Windows).
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
// Implementing classes must repeat the macro on their overrides. With stdcall on 32-bit Windows
// the called function removes its arguments, so a mismatch would corrupt the caller's stack.
#define VST3_CALL __stdcall
#else
#define VST3_CALL
#endif

namespace vst3 {

// --- Basic types ---------------------------------------------------------------

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TBool = uint8;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using tresult = int32;
using FIDString = const char*;
using CString = const char*;
using TUID = char[16];
using ParamID = uint32;
using ParamValue = double;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;
using SpeakerArrangement = uint64;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using TSamples = int64;
using AttrID = const char*;
using FileDescriptor = int;
using TimerInterval = uint64;

// --- Result codes -----------------------------------------------------------------

#if defined(_WIN32)
constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
// Success is 0, so a result can't be used as a plain condition: if (result) is taken on failure
// and on kResultFalse. Compare with the named codes instead.
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = 0;
constexpr tresult kResultFalse = 1;
// Written as an unsigned literal and cast because 0x80070057 doesn't fit a signed 32-bit integer;
// the stored value is negative.
constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
constexpr tresult kInternalError = static_cast<tresult>(0x80004005u);
constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFu);
constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);
#else
// Outside Windows the codes are small numbers, and this is the one negative code. A test for
// result < 0 would miss the other failures, and numeric codes must not be carried between
// platforms: kInvalidArgument is 2 here and 0x80070057 on Windows.
constexpr tresult kNoInterface = -1;
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = 0;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = 2;
constexpr tresult kNotImplemented = 3;
constexpr tresult kInternalError = 4;
constexpr tresult kNotInitialized = 5;
constexpr tresult kOutOfMemory = 6;
#endif

// --- Ids ------------------------------------------------------------------------------

// A 16-byte id built from its four published words in this platform's byte
// order: words 1 and 2 big-endian on Linux; on Windows word 1 little-endian
// and word 2 as two little-endian halves, high half first (COM GUID order).
// Words 3 and 4 are big-endian everywhere.
struct Uid {
    // Raw bytes and not text: there is no terminator, and an id can contain zero bytes, as
    // FUnknown's does. String functions must not be used on it.
    char bytes[16];
    // Lets a Uid be passed where a const TUID or FIDString parameter is expected. The pointer
    // refers to the Uid's own bytes, so one taken from a temporary is dead after the full
    // expression.
    operator const char*() const { return bytes; }
};

// The shift is 0, 8, 16 or 24. For example, byteOf(0x22888DDB, 16) gives 0x88. A byte above 0x7F
// may become a negative char, but its bits stay the same.
constexpr char byteOf(uint32 word, int shift) { return static_cast<char>((word >> shift) & 0xFFu); }

// With the first words 0x22888DDB and 0x156E45AE, Windows gets the bytes DB 8D 88 22 6E 15 AE 45
// and other platforms 22 88 8D DB 15 6E 45 AE. An id of the wrong order matches nothing on the
// other side, and the interface simply appears unsupported.
constexpr Uid makeUid(uint32 l1, uint32 l2, uint32 l3, uint32 l4) {
#if defined(_WIN32)
    return Uid{{byteOf(l1, 0), byteOf(l1, 8), byteOf(l1, 16), byteOf(l1, 24), byteOf(l2, 16), byteOf(l2, 24),
                byteOf(l2, 0), byteOf(l2, 8), byteOf(l3, 24), byteOf(l3, 16), byteOf(l3, 8), byteOf(l3, 0),
                byteOf(l4, 24), byteOf(l4, 16), byteOf(l4, 8), byteOf(l4, 0)}};
#else
    return Uid{{byteOf(l1, 24), byteOf(l1, 16), byteOf(l1, 8), byteOf(l1, 0), byteOf(l2, 24), byteOf(l2, 16),
                byteOf(l2, 8), byteOf(l2, 0), byteOf(l3, 24), byteOf(l3, 16), byteOf(l3, 8), byteOf(l3, 0),
                byteOf(l4, 24), byteOf(l4, 16), byteOf(l4, 8), byteOf(l4, 0)}};
#endif
}

// Compares two 16-byte ids.
inline bool sameUid(const char* a, const char* b) {
    // Runs over the full 16 bytes, because a zero byte inside an id doesn't end it. Both pointers
    // must refer to at least 16 readable bytes.
    for (int i = 0; i < 16; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// --- FUnknown and the plug-in base ----------------------------------------------------

class FUnknown {
public:
    // This is COM's IUnknown id. Each derived interface declares its own iid, which hides this
    // one; if a new interface forgot to, its name followed by ::iid would silently yield the
    // base's id.
    static constexpr Uid iid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
    // By COM rules a successful query adds a reference that the caller must release. An object
    // must answer for the base interfaces of what it implements as well as for the most derived
    // one.
    virtual tresult VST3_CALL queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 VST3_CALL addRef() = 0;
    // Reference counting is the sole way to end an object's life here. The interfaces have no
    // virtual destructor, so deleting through an interface pointer is not allowed.
    virtual uint32 VST3_CALL release() = 0;
};

// The two calls bracket an object's working life: initialize before other use, terminate before
// the last reference is released. They take slots 3 and 4, behind the three of FUnknown.
class IPluginBase : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
    virtual tresult VST3_CALL initialize(FUnknown* context) = 0;
    virtual tresult VST3_CALL terminate() = 0;
};

// --- The factory ------------------------------------------------------------------------

struct PFactoryInfo {
    // Bit values to be combined in flags. The value 4 has no name here.
    enum : int32 { kClassesDiscardable = 1, kLicenseCheck = 2, kComponentNonDiscardable = 8, kUnicode = 16 };
    char vendor[64];
    char url[256];
    char email[128];
    int32 flags;
};

// The value for PClassInfo::cardinality, the largest positive int32.
constexpr int32 kManyInstances = 0x7FFFFFFF;

// The id is stored as 16 plain bytes and can be compared with sameUid. The text fields are fixed
// arrays, so a longer name must be cut to leave room for the terminator.
struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
};

// Starts with the same fields at the same offsets as PClassInfo, up to byte 116, and continues
// from there. The structs are still separate types, so each getClassInfo variant must fill its
// own.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
    uint32 classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// The wide name takes 128 bytes, so classFlags moves from 116 to 180 and this record can't be read
// as a PClassInfo2. The category fields stay narrow, so they need a different copy than the name,
// vendor and version fields.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char category[32];
    char16 name[64];
    uint32 classFlags;
    char subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

// Classes are listed by index, from 0 to countClasses() - 1, but created by id.
class IPluginFactory : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
    virtual tresult VST3_CALL getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 VST3_CALL countClasses() = 0;
    virtual tresult VST3_CALL getClassInfo(int32 index, PClassInfo* info) = 0;
    // Both ids have a string type but point to 16 raw bytes, so they are to be compared with
    // sameUid and not as text. The created object comes back with a reference that belongs to the
    // caller.
    virtual tresult VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

// Extends the table and doesn't change it: slots 0 to 6 stay those of IPluginFactory, and
// getClassInfo2 gets slot 7. A host that knows only the older interface can use the same pointer.
class IPluginFactory2 : public IPluginFactory {
public:
    static constexpr Uid iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
    virtual tresult VST3_CALL getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    static constexpr Uid iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
    // Slot 8, with setHostContext behind it in slot 9. Swapping the two declarations would compile
    // but make the host call the wrong one.
    virtual tresult VST3_CALL getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult VST3_CALL setHostContext(FUnknown* context) = 0;
};

// --- Streams -------------------------------------------------------------------------------

class IBStream : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
    // The values for the mode argument of seek, relative to the start, the current position and
    // the end.
    enum : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    // The result code alone doesn't say how much arrived. A stream can deliver fewer bytes than
    // asked for, so compare numBytesRead with numBytes before using the buffer.
    virtual tresult VST3_CALL read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult VST3_CALL write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult VST3_CALL seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult VST3_CALL tell(int64* pos) = 0;
};

// --- The processor side ----------------------------------------------------------------------

enum MediaTypes : int32 { kAudio = 0, kEvent = 1 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

// The name takes 256 bytes from offset 12, which puts busType at 268. All fields have at most
// 4-byte alignment, so the record has no padding.
struct BusInfo {
    enum : uint32 { kDefaultActive = 1, kIsControlVoltage = 2 };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// Slots 0 to 4 come from the bases, so getControllerClassId is slot 5.
class IComponent : public IPluginBase {
public:
    static constexpr Uid iid = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
    // An array parameter is really a pointer. The 16 bytes are written into the caller's buffer,
    // and sizeof(classId) inside the method is a pointer's size, so copy sizeof(TUID) bytes.
    virtual tresult VST3_CALL getControllerClassId(TUID classId) = 0;
    virtual tresult VST3_CALL setIoMode(IoMode mode) = 0;
    virtual int32 VST3_CALL getBusCount(MediaType type, BusDirection dir) = 0;
    // References in these signatures are passed as addresses. Turning one into a value would
    // change the binary call even if the source still compiled.
    virtual tresult VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult VST3_CALL getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult VST3_CALL activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    // The usual order is setupProcessing while inactive, then setActive(1), setProcessing(1) and
    // the process calls, and the reverse to stop. TBool is one byte and not a C++ bool, so test it
    // for nonzero.
    virtual tresult VST3_CALL setActive(TBool state) = 0;
    virtual tresult VST3_CALL setState(IBStream* state) = 0;
    virtual tresult VST3_CALL getState(IBStream* state) = 0;
};

// An arrangement is a 64-bit mask with one bit per speaker, so the number of set bits is the
// channel count. These shifts work on a 32-bit 1u; a speaker at bit 32 or above would need a
// 64-bit literal.
constexpr SpeakerArrangement kSpeakerL = 1u << 0;
constexpr SpeakerArrangement kSpeakerR = 1u << 1;
constexpr SpeakerArrangement kSpeakerM = 1u << 19;
constexpr SpeakerArrangement kArrangementEmpty = 0;
// Mono has its own speaker bit and isn't a lone left channel: its mask is 0x80000, while stereo is
// 1 | 2 = 3.
constexpr SpeakerArrangement kArrangementMono = kSpeakerM;
constexpr SpeakerArrangement kArrangementStereo = kSpeakerL | kSpeakerR;

enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
constexpr uint32 kNoTail = 0;
// With kNoTail the other special answer of getTailSamples; values between them are lengths in
// samples.
constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

// Three integers end at byte 12, and four padding bytes bring the double to 16.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    // An upper limit for later process calls, whose numSamples may be smaller. Buffers can be
    // sized from it once, before processing starts.
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, starting with bit 0, so 3 marks both channels of a stereo bus as
    // silent. The 8-byte type forces four padding bytes after numChannels.
    uint64 silenceFlags;
    // symbolicSampleSize decides which member is valid: kSample32 means channelBuffers32,
    // kSample64 channelBuffers64. Either points to numChannels channel pointers.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};

// Much of this record is optional, and state says what is filled in. For example, tempo may only
// be read when kTempoValid is set; otherwise its content means nothing.
struct ProcessContext {
    enum : uint32 {
        // The low bits describe the transport, and the bits from 8 up mark fields as valid. A
        // state of 0x402 means playing (0x2) with a valid tempo (0x400).
        kPlaying = 1u << 1,
        kCycleActive = 1u << 2,
        kRecording = 1u << 3,
        kSystemTimeValid = 1u << 8,
        kProjectTimeMusicValid = 1u << 9,
        kTempoValid = 1u << 10,
        kBarPositionValid = 1u << 11,
        kCycleValid = 1u << 12,
        kTimeSigValid = 1u << 13,
        kSmpteValid = 1u << 14,
        kClockValid = 1u << 15,
        kContTimeValid = 1u << 17,
        kChordValid = 1u << 18,
    };
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    // The layout pin at the end uses the same spelling, so a rename has to change both.
    TSamples continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

// Holds the changes of one parameter within one block, as points ordered by time. The point at
// getPointCount() - 1 gives the value the parameter ends the block with.
class IParamValueQueue : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
    virtual ParamID VST3_CALL getParameterId() = 0;
    virtual int32 VST3_CALL getPointCount() = 0;
    // sampleOffset counts from the start of the current block. It and value are outputs and may
    // only be used when the call succeeds.
    virtual tresult VST3_CALL getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    // Here index is an output: it receives the position at which the point was placed.
    virtual tresult VST3_CALL addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
    virtual int32 VST3_CALL getParameterCount() = 0;
    // Takes a position in the list, not a parameter id; the id comes from the queue's
    // getParameterId. Check the result for null before use.
    virtual IParamValueQueue* VST3_CALL getParameterData(int32 index) = 0;
    virtual IParamValueQueue* VST3_CALL addParameterData(const ParamID& id, int32& index) = 0;
};

// Events are never read or written here (no event buses); the record stays opaque.
struct Event;

// Event is an incomplete type, so code here can pass references to one but can't create, copy or
// measure it. The interface still needs its slots so that the pointers in ProcessData have a
// proper type.
class IEventList : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
    virtual int32 VST3_CALL getEventCount() = 0;
    virtual tresult VST3_CALL getEvent(int32 index, Event& e) = 0;
    virtual tresult VST3_CALL addEvent(Event& e) = 0;
};

// The arguments of one process call. The five integers end at 20, which is where the pointers
// start on 32-bit builds; on 64-bit builds they start at 24.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // Can be 0 when the host only wants to deliver parameter changes, so process must handle those
    // before it decides that there is no audio to do.
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    // An array of numInputs buses, not channels; each bus holds its own channel count. The same
    // goes for outputs and numOutputs.
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    // This list, the event lists and the context are optional, so test each pointer before using
    // it.
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// Not derived from IPluginBase. The component is initialised through IComponent, and this
// interface is then obtained from it with queryInterface.
class IAudioProcessor : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
    // The host proposes one arrangement per bus. If the plug-in refuses, the host can read what it
    // uses instead through getBusArrangement.
    virtual tresult VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                 int32 numOuts) = 0;
    virtual tresult VST3_CALL getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    // Yes is kResultTrue, which is 0. Returning a C++ true would be read as kResultFalse.
    virtual tresult VST3_CALL canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 VST3_CALL getLatencySamples() = 0;
    virtual tresult VST3_CALL setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult VST3_CALL setProcessing(TBool state) = 0;
    // Called on the audio thread, so an implementation must not block, allocate memory or wait for
    // the GUI.
    virtual tresult VST3_CALL process(ProcessData& data) = 0;
    virtual uint32 VST3_CALL getTailSamples() = 0;
};

// --- The controller side ----------------------------------------------------------------------

struct ParameterInfo {
    enum : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        // The numbering jumps from bit 4 to bit 15.
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    // A freely chosen number that identifies the parameter, not its position. getParameterInfo
    // takes an index from 0 to getParameterCount() - 1, while the value and text methods take this
    // id.
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // 0 means continuous; otherwise there is one more value than steps. With stepCount 3 the four
    // values sit at 0, 1/3, 2/3 and 1 in normalized form.
    int32 stepCount;
    // In the normalized range from 0 to 1, not in the units shown to the user. The three texts and
    // two integers before it end at 776, a multiple of 8, so no padding is needed.
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// Implemented by the host and called by the controller. A user gesture is one beginEdit, a
// performEdit for each change and one endEdit, all with the same id.
class IComponentHandler : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
    // Bits that can be combined in one restartComponent call, for example kLatencyChanged |
    // kParamTitlesChanged = 8 + 16 = 24.
    enum : int32 {
        kReloadComponent = 1 << 0,
        kIoChanged = 1 << 1,
        kParamValuesChanged = 1 << 2,
        kLatencyChanged = 1 << 3,
        kParamTitlesChanged = 1 << 4,
    };
    virtual tresult VST3_CALL beginEdit(ParamID id) = 0;
    virtual tresult VST3_CALL performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult VST3_CALL endEdit(ParamID id) = 0;
    virtual tresult VST3_CALL restartComponent(int32 flags) = 0;
};

// Declared ahead because createView returns a pointer to it before the class is defined.
class IPlugView;

class IEditController : public IPluginBase {
public:
    static constexpr Uid iid = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
    // Receives what the component wrote in its getState, so that the controller can show the same
    // values. It must read that format, whereas setState below reads the controller's own.
    virtual tresult VST3_CALL setComponentState(IBStream* state) = 0;
    // Has the same signature as IComponent::setState. A class that inherits both interfaces gets a
    // single override for the two, so component and controller state couldn't be told apart there;
    // the same holds for getState.
    virtual tresult VST3_CALL setState(IBStream* state) = 0;
    virtual tresult VST3_CALL getState(IBStream* state) = 0;
    virtual int32 VST3_CALL getParameterCount() = 0;
    virtual tresult VST3_CALL getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // The text parameter is a pointer to 128 UTF-16 units including the terminator. sizeof(string)
    // in an implementation doesn't give the 256 bytes of the buffer.
    virtual tresult VST3_CALL getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    // The string is input although it isn't const; only valueNormalized is written.
    virtual tresult VST3_CALL getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue VST3_CALL normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue VST3_CALL plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue VST3_CALL getParamNormalized(ParamID id) = 0;
    // Brings the controller in line with a value the host already knows. Answering it with
    // performEdit would send the change back to the host.
    virtual tresult VST3_CALL setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult VST3_CALL setComponentHandler(IComponentHandler* handler) = 0;
    // The caller owns the reference on the returned view and must release it. Null means there is
    // no view of that name.
    virtual IPlugView* VST3_CALL createView(FIDString name) = 0;
};

// --- Messages and the host context ---------------------------------------------------------------

class IAttributeList : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
    virtual tresult VST3_CALL setInt(AttrID id, int64 value) = 0;
    virtual tresult VST3_CALL getInt(AttrID id, int64& value) = 0;
    virtual tresult VST3_CALL setFloat(AttrID id, double value) = 0;
    virtual tresult VST3_CALL getFloat(AttrID id, double& value) = 0;
    virtual tresult VST3_CALL setString(AttrID id, const TChar* string) = 0;
    // The size counts bytes, not characters: for a String128 it is 256. Passing 128 would allow
    // only 64 units including the terminator.
    virtual tresult VST3_CALL getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult VST3_CALL setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Unlike getString this fills no buffer; it sets the caller's pointer and size.
    virtual tresult VST3_CALL getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
};

// A name plus an attribute list, sent with IConnectionPoint::notify. Messages are created by the
// host through IHostApplication::createInstance.
class IMessage : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
    virtual FIDString VST3_CALL getMessageID() = 0;
    virtual void VST3_CALL setMessageID(FIDString id) = 0;
    virtual IAttributeList* VST3_CALL getAttributes() = 0;
};

// Links component and controller so that they can exchange messages without holding pointers to
// each other's classes. The host may put an object of its own between them, so other must not be
// cast to a concrete class.
class IConnectionPoint : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
    virtual tresult VST3_CALL connect(IConnectionPoint* other) = 0;
    virtual tresult VST3_CALL disconnect(IConnectionPoint* other) = 0;
    virtual tresult VST3_CALL notify(IMessage* message) = 0;
};

class IHostApplication : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
    virtual tresult VST3_CALL getName(String128 name) = 0;
    // The ids are not const here, so an interface's constexpr iid can't be passed directly; copy
    // it into a local TUID first.
    virtual tresult VST3_CALL createInstance(TUID cid, TUID iid, void** obj) = 0;
};

// --- Units and programs ------------------------------------------------------------------------------

constexpr UnitID kRootUnitId = 0;
// Both "none" values are -1 because 0 is a real id, that of the root unit.
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;

// Units form a tree through parentUnitId, which ends at the root unit with kNoParentUnitId as its
// parent. A unit without programs carries kNoProgramListId.
struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

class IUnitInfo : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
    virtual int32 VST3_CALL getUnitCount() = 0;
    virtual tresult VST3_CALL getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 VST3_CALL getProgramListCount() = 0;
    // Lists are enumerated by index, but the program methods below take the id returned in info.
    virtual tresult VST3_CALL getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult VST3_CALL getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult VST3_CALL getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                             String128 attributeValue) = 0;
    // A yes or no question answered with a tresult, so kResultTrue (0) means yes.
    virtual tresult VST3_CALL hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult VST3_CALL getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                  String128 name) = 0;
    virtual UnitID VST3_CALL getSelectedUnit() = 0;
    virtual tresult VST3_CALL selectUnit(UnitID unitId) = 0;
    virtual tresult VST3_CALL getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                           UnitID& unitId) = 0;
    // The first argument is either a program list id or a unit id, so the two kinds of number must
    // be kept apart by the implementation.
    virtual tresult VST3_CALL setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
};

// --- The editor ------------------------------------------------------------------------------------

struct ViewRect {
    // Edges in the order left, top, right, bottom; the width is right - left. A view of 400 by 300
    // at the origin is 0, 0, 400, 300.
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};

// Platform types are passed as text across module borders, so compare the characters; equal names
// can have different addresses.
constexpr const char* kPlatformTypeHWND = "HWND";
constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
    virtual tresult VST3_CALL isPlatformTypeSupported(FIDString type) = 0;
    // type says how to read parent: a window handle for kPlatformTypeHWND, an X11 window id
    // carried in the pointer for kPlatformTypeX11EmbedWindowID. The window belongs to the host and
    // may only be used until removed().
    virtual tresult VST3_CALL attached(void* parent, FIDString type) = 0;
    virtual tresult VST3_CALL removed() = 0;
    virtual tresult VST3_CALL onWheel(float distance) = 0;
    virtual tresult VST3_CALL onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult VST3_CALL onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult VST3_CALL getSize(ViewRect* size) = 0;
    // Tells the view its new size after the fact. A plug-in that wants to change its size asks
    // through IPlugFrame::resizeView.
    virtual tresult VST3_CALL onSize(ViewRect* newSize) = 0;
    virtual tresult VST3_CALL onFocus(TBool state) = 0;
    virtual tresult VST3_CALL setFrame(IPlugFrame* frame) = 0;
    virtual tresult VST3_CALL canResize() = 0;
    // The rectangle goes both ways: the view may change it in place to the nearest size it
    // accepts.
    virtual tresult VST3_CALL checkSizeConstraint(ViewRect* rect) = 0;
};

// The host's side of the editor window, handed to the view with setFrame. On Linux the host's
// IRunLoop is queried from it.
class IPlugFrame : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
    virtual tresult VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

// The host's run loop on Linux: the plug-in's file descriptor and timer
// handlers are called on the host's GUI thread.
class IEventHandler : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
    // One handler can be registered for several descriptors, and fd tells which one is ready.
    virtual void VST3_CALL onFDIsSet(FileDescriptor fd) = 0;
};

class ITimerHandler : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
    virtual void VST3_CALL onTimer() = 0;
};

class IRunLoop : public FUnknown {
public:
    static constexpr Uid iid = makeUid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
    // The host keeps the handler pointer and calls it later, so the handler must stay alive until
    // it has been unregistered.
    virtual tresult VST3_CALL registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    // Takes no descriptor: the registration is found by the handler alone.
    virtual tresult VST3_CALL unregisterEventHandler(IEventHandler* handler) = 0;
    // The interval is a 64-bit number even on 32-bit builds, so it must not be narrowed in the
    // signature.
    virtual tresult VST3_CALL registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult VST3_CALL unregisterTimer(ITimerHandler* handler) = 0;
};

// --- Layouts --------------------------------------------------------------------------------------------

#define VST3_PIN(type, field, off32, off64) \
    static_assert(offsetof(type, field) == (sizeof(void*) == 8 ? (off64) : (off32)), #type "::" #field)

// The records below are built from these sizes. A wrong one here explains failures in the pins
// that follow.
static_assert(sizeof(TBool) == 1 && sizeof(TChar) == 2 && sizeof(String128) == 256 && sizeof(TUID) == 16, "basic types");
// sameUid and the pointer conversion rely on a Uid being exactly its 16 bytes.
static_assert(sizeof(Uid) == 16, "Uid");

// 64 + 256 + 128 = 448 bytes of text plus the 4-byte flags. Character arrays need no alignment, so
// the sum is the size.
static_assert(sizeof(PFactoryInfo) == 452, "PFactoryInfo size");
VST3_PIN(PFactoryInfo, url, 64, 64);
VST3_PIN(PFactoryInfo, email, 320, 320);
VST3_PIN(PFactoryInfo, flags, 448, 448);

static_assert(sizeof(PClassInfo) == 116, "PClassInfo size");
VST3_PIN(PClassInfo, cardinality, 16, 16);
VST3_PIN(PClassInfo, category, 20, 20);
VST3_PIN(PClassInfo, name, 52, 52);

// 116 bytes shared with PClassInfo, 4 for classFlags, 128 for subCategories and three texts of 64:
// 440.
static_assert(sizeof(PClassInfo2) == 440, "PClassInfo2 size");
VST3_PIN(PClassInfo2, cardinality, 16, 16);
VST3_PIN(PClassInfo2, category, 20, 20);
VST3_PIN(PClassInfo2, name, 52, 52);
VST3_PIN(PClassInfo2, classFlags, 116, 116);
VST3_PIN(PClassInfo2, subCategories, 120, 120);
VST3_PIN(PClassInfo2, vendor, 248, 248);
VST3_PIN(PClassInfo2, version, 312, 312);
VST3_PIN(PClassInfo2, sdkVersion, 376, 376);

// The four wide texts add 64 bytes each compared with PClassInfo2: 440 + 4 * 64 = 696.
static_assert(sizeof(PClassInfoW) == 696, "PClassInfoW size");
VST3_PIN(PClassInfoW, name, 52, 52);
VST3_PIN(PClassInfoW, classFlags, 180, 180);
VST3_PIN(PClassInfoW, subCategories, 184, 184);
VST3_PIN(PClassInfoW, vendor, 312, 312);
VST3_PIN(PClassInfoW, version, 440, 440);
VST3_PIN(PClassInfoW, sdkVersion, 568, 568);

static_assert(sizeof(BusInfo) == 276, "BusInfo size");
VST3_PIN(BusInfo, direction, 4, 4);
VST3_PIN(BusInfo, channelCount, 8, 8);
VST3_PIN(BusInfo, name, 12, 12);
VST3_PIN(BusInfo, busType, 268, 268);
VST3_PIN(BusInfo, flags, 272, 272);

static_assert(sizeof(RoutingInfo) == 12, "RoutingInfo size");
VST3_PIN(RoutingInfo, busIndex, 4, 4);
VST3_PIN(RoutingInfo, channel, 8, 8);

static_assert(sizeof(ProcessSetup) == 24, "ProcessSetup size");
VST3_PIN(ProcessSetup, symbolicSampleSize, 4, 4);
VST3_PIN(ProcessSetup, maxSamplesPerBlock, 8, 8);
// Holds only where a double is aligned to 8 bytes. With 4-byte alignment, as in the usual 32-bit
// Linux ABI, the field would land at 12 and the build would stop here.
VST3_PIN(ProcessSetup, sampleRate, 16, 16);

// The size is the same on both widths: with a 4-byte pointer the fields end at 20, and alignment
// to 8 rounds that up to 24.
static_assert(sizeof(AudioBusBuffers) == 24, "AudioBusBuffers size");
VST3_PIN(AudioBusBuffers, silenceFlags, 8, 8);
// Pins both union members, since they share one address.
VST3_PIN(AudioBusBuffers, channelBuffers32, 16, 16);

// The pointers make this size depend on the build: 24 + 7 * 8 = 80 and 20 + 7 * 4 = 48.
static_assert(sizeof(ProcessData) == (sizeof(void*) == 8 ? 80 : 48), "ProcessData size");
VST3_PIN(ProcessData, symbolicSampleSize, 4, 4);
VST3_PIN(ProcessData, numSamples, 8, 8);
VST3_PIN(ProcessData, numInputs, 12, 12);
VST3_PIN(ProcessData, numOutputs, 16, 16);
VST3_PIN(ProcessData, inputs, 20, 24);
VST3_PIN(ProcessData, outputs, 24, 32);
VST3_PIN(ProcessData, inputParameterChanges, 28, 40);
VST3_PIN(ProcessData, outputParameterChanges, 32, 48);
VST3_PIN(ProcessData, inputEvents, 36, 56);
VST3_PIN(ProcessData, outputEvents, 40, 64);
VST3_PIN(ProcessData, processContext, 44, 72);

// samplesToNextClock ends at 108, and four trailing bytes round the size up to a multiple of 8.
static_assert(sizeof(ProcessContext) == 112, "ProcessContext size");
VST3_PIN(ProcessContext, sampleRate, 8, 8);
VST3_PIN(ProcessContext, projectTimeSamples, 16, 16);
VST3_PIN(ProcessContext, systemTime, 24, 24);
VST3_PIN(ProcessContext, continousTimeSamples, 32, 32);
VST3_PIN(ProcessContext, projectTimeMusic, 40, 40);
VST3_PIN(ProcessContext, barPositionMusic, 48, 48);
VST3_PIN(ProcessContext, cycleStartMusic, 56, 56);
VST3_PIN(ProcessContext, cycleEndMusic, 64, 64);
VST3_PIN(ProcessContext, tempo, 72, 72);
VST3_PIN(ProcessContext, timeSigNumerator, 80, 80);
VST3_PIN(ProcessContext, timeSigDenominator, 84, 84);
VST3_PIN(ProcessContext, chord, 88, 88);
VST3_PIN(ProcessContext, smpteOffsetSubframes, 92, 92);
VST3_PIN(ProcessContext, frameRate, 96, 96);
VST3_PIN(ProcessContext, samplesToNextClock, 104, 104);

static_assert(sizeof(ParameterInfo) == 792, "ParameterInfo size");
VST3_PIN(ParameterInfo, title, 4, 4);
VST3_PIN(ParameterInfo, shortTitle, 260, 260);
VST3_PIN(ParameterInfo, units, 516, 516);
VST3_PIN(ParameterInfo, stepCount, 772, 772);
VST3_PIN(ParameterInfo, defaultNormalizedValue, 776, 776);
VST3_PIN(ParameterInfo, unitId, 784, 784);
VST3_PIN(ParameterInfo, flags, 788, 788);

// 4 + 4 + 256 + 4 = 268. The text has 2-byte elements, so nothing is inserted before or after it.
static_assert(sizeof(UnitInfo) == 268, "UnitInfo size");
VST3_PIN(UnitInfo, parentUnitId, 4, 4);
VST3_PIN(UnitInfo, name, 8, 8);
VST3_PIN(UnitInfo, programListId, 264, 264);

static_assert(sizeof(ProgramListInfo) == 264, "ProgramListInfo size");
VST3_PIN(ProgramListInfo, name, 4, 4);
VST3_PIN(ProgramListInfo, programCount, 260, 260);

static_assert(sizeof(ViewRect) == 16, "ViewRect size");
VST3_PIN(ViewRect, top, 4, 4);
VST3_PIN(ViewRect, right, 8, 8);
VST3_PIN(ViewRect, bottom, 12, 12);

// An interface is one table pointer.
static_assert(sizeof(IAudioProcessor) == sizeof(void*), "interfaces hold no data");

#undef VST3_PIN

}  // namespace vst3
