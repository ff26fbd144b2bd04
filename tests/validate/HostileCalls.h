#pragma once

// Dispatcher calls with hostile but well-formed arguments: what each opcode
// may be given as its pointer (and, for the speaker arrangements, as its
// value), host buffers with guard bytes around them, output texts that come
// pre-filled without a terminator, input texts in allocations of exactly
// their size. Shared by the validate cases and the fuzz targets.

#include <cstdint>
#include <string>

#include "host/VstHost.h"

namespace validate {

enum class PointerKind {
    None,          // no pointer argument: null, or a zeroed buffer a careless host passes
    TextOut,       // a text buffer of the interface's size for that opcode
    TextIn,        // a terminated text (or null)
    ProgramName,   // a program name: terminated, or exactly 24 bytes without a terminator
    EditRect,      // ERect**
    EditOpen,      // a parent window (null unless the host has one)
    ChunkGet,      // void**
    ChunkSet,      // data of `value` bytes
    ArrangementSet,  // value and ptr: VstSpeakerArrangement* or null
    ArrangementGet,  // value and ptr: VstSpeakerArrangement**
    Struct,        // a zeroed record the plug-in may fill (pin, parameter, MIDI, offline records)
    Close,         // effClose: the caller's business
};

PointerKind pointerKind(VstInt32 opcode);
// Bytes of the host's text buffer for a TextOut opcode, terminator included.
int textSize(VstInt32 opcode);
// How many pointer variants `hostileCall` knows for the kind.
int pointerVariants(PointerKind kind);
const char* opcodeName(VstInt32 opcode);

struct HostileArgs {
    VstInt32 opcode = 0;
    VstInt32 index = 0;
    VstIntPtr value = 0;
    float opt = 0;
    int variant = 0;         // which pointer (and, for arrangements, value) variant
    std::string text;        // the input text for TextIn and ProgramName kinds
    bool terminated = true;  // ProgramName only: false sends exactly 24 bytes, no terminator
    void* parentWindow = nullptr;
};

// Makes the call through the plug-in's dispatcher with buffers built for
// its kind and checks what the plug-in did to them. Returns "" when it kept
// to its buffers, otherwise what it did wrong. `answer` gets the dispatcher's
// answer. The kind Close is not handled here.
std::string hostileCall(vsthost::Plugin& plugin, const HostileArgs& args, VstIntPtr& answer);

}  // namespace validate
