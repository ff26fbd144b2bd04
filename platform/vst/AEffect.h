// The VST 2.4 binary interface: types, records, opcodes and constants shared
// by a host and a plug-in module. Layouts are pinned by static asserts below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
// Only 32-bit Windows needs the convention spelled out. A function pointer called with a different
// convention than the function was compiled with would leave the stack unbalanced there.
#define VSTCALLBACK __cdecl
#else
#define VSTCALLBACK
#endif

using VstInt16 = int16_t;
using VstInt32 = int32_t;
using VstIntPtr = intptr_t;

struct AEffect;

using audioMasterCallback = VstIntPtr(VSTCALLBACK*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                     VstIntPtr value, void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr(VSTCALLBACK*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                       VstIntPtr value, void* ptr, float opt);
using AEffectProcessProc = void(VSTCALLBACK*)(AEffect* effect, float** inputs, float** outputs,
                                              VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void(VSTCALLBACK*)(AEffect* effect, double** inputs, double** outputs,
                                                    VstInt32 sampleFrames);
using AEffectSetParameterProc = void(VSTCALLBACK*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float(VSTCALLBACK*)(AEffect* effect, VstInt32 index);

// Puts the first character in the highest byte, so 'V', 's', 't', 'P' gives 0x56737450. The result
// is a number, and its byte order in memory follows the machine.
constexpr VstInt32 fourCharCode(char a, char b, char c, char d) {
    // Going through unsigned char first keeps a negative char from being sign-extended over the
    // bytes to its left. Shifting as uint32_t avoids moving a bit into the sign of an int.
    return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                 static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

constexpr VstInt32 kEffectMagic = fourCharCode('V', 's', 't', 'P');
// The default answer to effGetVstVersion, given by AudioEffectX::getVstVersion.
constexpr VstInt32 kVstVersion = 2400;

// Host and plug-in, possibly built by different compilers, read this memory directly. Field order,
// types and widths are therefore the contract: a field inserted, removed or resized moves
// everything behind it.
struct AEffect {
    // On 64-bit builds four padding bytes follow, because the next pointer must start at a
    // multiple of 8.
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;  // deprecated accumulating entry
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    // Pointer-sized, so on 64-bit builds it starts at 64 although flags ends at 60.
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 realQualities;  // deprecated
    VstInt32 offQualities;   // deprecated
    float ioRatio;           // deprecated
    // The entry functions in AudioEffect.cpp cast this back to AudioEffect*, so it must have been
    // stored as exactly that pointer type.
    void* object;            // the plug-in's own object
    void* user;              // the host's
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Fills the record to its fixed size: 88 + 56 = 144 bytes on 32-bit and 136 + 56 = 192 on
    // 64-bit builds.
    char future[56];
};

// Single bits combined in AEffect::flags. AudioEffect::setFlag sets or clears one without touching
// the others.
enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsHasClip = 1 << 1,  // deprecated
    effFlagsHasVu = 1 << 2,    // deprecated
    effFlagsCanMono = 1 << 3,  // deprecated
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    // Bits 6 and 7 have no name here, which is why the shifts are written out.
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsExtIsAsync = 1 << 10,   // deprecated
    effFlagsExtHasBuffer = 1 << 11, // deprecated
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host to plug-in.
enum AEffectOpcodes : VstInt32 {
    // The numbers come from position alone, counting from 0 here to 79 for the last name. Adding
    // or dropping a name in the middle would renumber all later ones and the host's calls would
    // reach the wrong operations.
    effOpen = 0,
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    effGetVu,
    effSetSampleRate,
    effSetBlockSize,
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    effEditDraw,
    effEditMouse,
    effEditKey,
    effEditIdle,
    effEditTop,
    effEditSleep,
    effIdentify,
    // For both chunk opcodes a nonzero index becomes the bool argument of getChunk and setChunk.
    // Here ptr is the address of a pointer that receives the data.
    effGetChunk,
    effSetChunk,
    effProcessEvents,
    effCanBeAutomated,
    effString2Parameter,
    effGetNumProgramCategories,
    effGetProgramNameIndexed,
    effCopyProgram,
    effConnectInput,
    effConnectOutput,
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    effGetCurrentPosition,
    effGetDestinationBuffer,
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,
    effSetBlockSizeAndSampleRate,
    effSetBypass,
    effGetEffectName,
    effGetErrorText,
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,
    effCanDo,
    effGetTailSize,
    effIdle,
    effGetIcon,
    effSetViewPosition,
    effGetParameterProperties,
    effKeysRequired,
    effGetVstVersion,
    effEditKeyDown,
    effEditKeyUp,
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels,
};

// Plug-in to host.
enum AudioMasterOpcodes : VstInt32 {
    // Values are explicit because the list has gaps, for example at 5 and from 9 to 12.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    // An answer of 0 means connected. The value argument picks the side, 0 for inputs and 1 for
    // outputs.
    audioMasterPinConnected = 4,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// Holds edges, not sizes, so the width is right - left. The order, top before left, and the 16-bit
// fields differ from the VST 3 ViewRect, so the two can't be cast into each other.
struct ERect {
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[64];
    VstInt32 type;
    char future[28];
};

struct VstSpeakerArrangement {
    VstInt32 type;
    VstInt32 numChannels;
    // numChannels can exceed the eight entries declared here. Copying
    // sizeof(VstSpeakerArrangement) bytes takes 8 + 8 * 112 = 904 bytes and no entry beyond the
    // eighth.
    VstSpeakerProperties speakers[8];  // hosts may allocate more behind
};

enum VstSpeakerArrangementType : VstInt32 {
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    // Since mono is 0, a zero-filled arrangement reads as mono and not as empty.
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
    kSpeakerArrStereoSurround = 2,
};

enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
};

// Text limits in characters, without the terminator unless noted.
enum VstStringConstants : VstInt32 {
    // Leaves room for 23 characters. The other limits exclude the terminator, so an 8-character
    // parameter text needs a 9-byte buffer.
    kVstMaxProgNameLen = 24,  // with terminator
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxNameLen = 64,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
};

// Equals 0x4E764566 and is returned unchanged for effIdentify.
constexpr VstInt32 kEffectIdentify = fourCharCode('N', 'v', 'E', 'f');

// Layout pins: a wrong offset makes real hosts misbehave silently.
#define VST_PIN(type, field, off32, off64) \
    static_assert(offsetof(type, field) == (sizeof(void*) == 8 ? (off64) : (off32)), #type "::" #field)
// The third argument is the 32-bit offset and the fourth the 64-bit one. For example, numPrograms
// follows one integer and four pointers: 5 * 4 = 20 on 32-bit, 8 + 4 * 8 = 40 on 64-bit.
VST_PIN(AEffect, magic, 0, 0);
VST_PIN(AEffect, dispatcher, 4, 8);
VST_PIN(AEffect, process, 8, 16);
VST_PIN(AEffect, setParameter, 12, 24);
VST_PIN(AEffect, getParameter, 16, 32);
VST_PIN(AEffect, numPrograms, 20, 40);
VST_PIN(AEffect, numParams, 24, 44);
VST_PIN(AEffect, numInputs, 28, 48);
VST_PIN(AEffect, numOutputs, 32, 52);
VST_PIN(AEffect, flags, 36, 56);
VST_PIN(AEffect, resvd1, 40, 64);
VST_PIN(AEffect, resvd2, 44, 72);
VST_PIN(AEffect, initialDelay, 48, 80);
VST_PIN(AEffect, realQualities, 52, 84);
VST_PIN(AEffect, offQualities, 56, 88);
VST_PIN(AEffect, ioRatio, 60, 92);
VST_PIN(AEffect, object, 64, 96);
VST_PIN(AEffect, user, 68, 104);
VST_PIN(AEffect, uniqueID, 72, 112);
VST_PIN(AEffect, version, 76, 116);
VST_PIN(AEffect, processReplacing, 80, 120);
VST_PIN(AEffect, processDoubleReplacing, 84, 128);
VST_PIN(AEffect, future, 88, 136);
static_assert(sizeof(AEffect) == (sizeof(void*) == 8 ? 192 : 144), "AEffect size");
// Without pointers inside, this record and the speaker records have the same offsets on both
// widths.
VST_PIN(ERect, top, 0, 0);
VST_PIN(ERect, left, 2, 2);
VST_PIN(ERect, bottom, 4, 4);
VST_PIN(ERect, right, 6, 6);
static_assert(sizeof(ERect) == 8, "ERect size");
VST_PIN(VstSpeakerProperties, name, 16, 16);
VST_PIN(VstSpeakerProperties, type, 80, 80);
VST_PIN(VstSpeakerProperties, future, 84, 84);
static_assert(sizeof(VstSpeakerProperties) == 112, "VstSpeakerProperties size");
VST_PIN(VstSpeakerArrangement, numChannels, 4, 4);
VST_PIN(VstSpeakerArrangement, speakers, 8, 8);
static_assert(sizeof(VstSpeakerArrangement) == 8 + 8 * 112, "VstSpeakerArrangement size");
#undef VST_PIN
