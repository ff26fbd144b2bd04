// Interface numbers a host relies on. Record layouts are pinned by static
// asserts in the interface header itself.
#include <gtest/gtest.h>

#include "platform/vst/AEffect.h"

// Checks the opcode names against literal numbers, because a plug-in and a host built apart share
// only the integer passed to the dispatcher. The numbering has gaps, such as effEditClose at 15
// followed by effEditIdle at 19, so an entry's place in the table says nothing about its value.
TEST(VstAbi, DispatcherOpcodes) {
    const std::pair<VstInt32, VstInt32> table[] = {
        {effOpen, 0},          {effClose, 1},          {effSetProgram, 2},          {effGetProgram, 3},
        {effSetProgramName, 4}, {effGetProgramName, 5}, {effGetParamLabel, 6},      {effGetParamDisplay, 7},
        {effGetParamName, 8},  {effGetVu, 9},          {effSetSampleRate, 10},     {effSetBlockSize, 11},
        {effMainsChanged, 12}, {effEditGetRect, 13},   {effEditOpen, 14},          {effEditClose, 15},
        {effEditIdle, 19},     {effIdentify, 22},      {effGetChunk, 23},          {effSetChunk, 24},
        {effProcessEvents, 25}, {effCanBeAutomated, 26}, {effString2Parameter, 27}, {effGetProgramNameIndexed, 29},
        {effConnectInput, 31}, {effConnectOutput, 32}, {effGetInputProperties, 33}, {effGetOutputProperties, 34},
        {effGetPlugCategory, 35}, {effOfflineNotify, 38}, {effProcessVarIo, 41}, {effSetSpeakerArrangement, 42},
        {effSetBlockSizeAndSampleRate, 43}, {effSetBypass, 44}, {effGetEffectName, 45}, {effGetVendorString, 47},
        {effGetProductString, 48}, {effGetVendorVersion, 49}, {effVendorSpecific, 50}, {effCanDo, 51},
        {effGetTailSize, 52},  {effIdle, 53},          {effGetParameterProperties, 56}, {effGetVstVersion, 58},
        {effEditKeyDown, 59},  {effSetEditKnobMode, 61}, {effGetMidiProgramName, 62}, {effGetMidiKeyName, 66},
        {effBeginSetProgram, 67}, {effEndSetProgram, 68}, {effGetSpeakerArrangement, 69},
        {effShellGetNextPlugin, 70}, {effStartProcess, 71}, {effStopProcess, 72}, {effSetTotalSampleToProcess, 73},
        {effSetPanLaw, 74},    {effBeginLoadBank, 75}, {effBeginLoadProgram, 76}, {effSetProcessPrecision, 77},
        {effGetNumMidiInputChannels, 78}, {effGetNumMidiOutputChannels, 79},
    };
    // EXPECT_EQ does not stop the test, so one run reports each mismatch in the table. The message
    // shows the two numbers but not the constant's name; look up the expected number in the table
    // to find it.
    for (const auto& [opcode, number] : table) EXPECT_EQ(opcode, number);
}

// Different kinds of constant share one table, so an expected value can occur more than once: 1
// belongs to audioMasterVersion, effFlagsHasEditor, kSpeakerArrStereo and kPlugCategEffect. The
// flags are single bits that can be combined in one word. The fourCharCode entry fixes the
// character order: 'E' is 0x45 and lands in the highest byte, 'B' is 0x42 and lands in the lowest.
TEST(VstAbi, CallbackOpcodesFlagsAndConstants) {
    const std::pair<VstInt32, VstInt32> table[] = {
        {audioMasterAutomate, 0}, {audioMasterVersion, 1}, {audioMasterCurrentId, 2}, {audioMasterIdle, 3},
        {audioMasterPinConnected, 4}, {audioMasterWantMidi, 6}, {audioMasterGetTime, 7},
        {audioMasterProcessEvents, 8}, {audioMasterIOChanged, 13}, {audioMasterSizeWindow, 15},
        {audioMasterGetSampleRate, 16}, {audioMasterGetBlockSize, 17}, {audioMasterGetCurrentProcessLevel, 23},
        {audioMasterGetVendorString, 32}, {audioMasterGetProductString, 33}, {audioMasterGetVendorVersion, 34},
        {audioMasterCanDo, 37}, {audioMasterUpdateDisplay, 42}, {audioMasterBeginEdit, 43}, {audioMasterEndEdit, 44},
        {effFlagsHasEditor, 1}, {effFlagsHasVu, 4}, {effFlagsCanMono, 8}, {effFlagsCanReplacing, 16},
        {effFlagsProgramChunks, 32}, {effFlagsIsSynth, 256}, {effFlagsNoSoundInStop, 512},
        {effFlagsCanDoubleReplacing, 4096}, {kSpeakerArrUserDefined, -2}, {kSpeakerArrEmpty, -1},
        {kSpeakerArrMono, 0}, {kSpeakerArrStereo, 1}, {kPlugCategEffect, 1}, {kPlugCategGenerator, 11},
        {kVstMaxProgNameLen, 24}, {kVstMaxParamStrLen, 8}, {kVstMaxVendorStrLen, 64}, {kVstMaxEffectNameLen, 32},
        {kVstVersion, 2400}, {kEffectMagic, 0x56737450}, {fourCharCode('E', 'n', 's', 'B'), 0x456E7342},
    };
    for (const auto& [value, expected] : table) EXPECT_EQ(value, expected);
}
