/*
 * Builds awkward pointer arguments for a single plug-in dispatcher opcode, makes the call and
 * judges what happened to the memory handed over. An opcode is mapped to a pointer kind, the kind
 * bounds the variant number, and the matching branch of hostileCall allocates buffers, dispatches
 * and inspects them. Guard bytes reveal writes outside a buffer, and input data is compared with a
 * copy afterwards. The first fault found is returned as text, while the dispatcher's own answer
 * travels back separately. The variant counts, the arrangement table and the branches must agree,
 * so a change to one needs a change to the others.
 */
#include "tests/validate/HostileCalls.h"

#include <cstring>
#include <memory>
#include <vector>

#include "tests/validate/Suite.h"

namespace validate {

namespace {

// Differs from both fills used here, 0 and 'x', so an overrun that writes zeros or spills fill
// bytes still shows up in the guards.
constexpr unsigned char kGuardByte = 0xA5;
// Not zero, so a text buffer holds no terminator until the plug-in writes one.
constexpr unsigned char kFillByte = 'x';
// Also the reach of the check: a stray write is noticed when it lands within this many bytes of
// either end.
constexpr size_t kGuardBytes = 32;

// A host buffer with guard bytes before and after it.
class GuardedBytes {
public:
    // The whole block starts as guard bytes and the constructor then fills only the middle. A size
    // of 24 allocates 88 bytes: guards at 0 to 31, the buffer at 32 to 55, guards at 56 to 87.
    explicit GuardedBytes(size_t size, unsigned char fill = 0)
        : length(size), storage(size + 2 * kGuardBytes, kGuardByte) {
        std::memset(data(), fill, size);
    }
    unsigned char* data() { return storage.data() + kGuardBytes; }
    size_t size() const { return length; }
    // Guard bytes written before and after the buffer.
    size_t hitsBefore() const {
        size_t n = 0;
        // Each comparison adds 0 or 1, so the result counts damaged guard bytes, from 0 to 32, and
        // not the span of the write.
        for (size_t k = 0; k < kGuardBytes; ++k) n += storage[k] != kGuardByte;
        return n;
    }
    size_t hitsAfter() const {
        size_t n = 0;
        for (size_t k = 0; k < kGuardBytes; ++k) n += storage[kGuardBytes + length + k] != kGuardByte;
        return n;
    }
    // Turns guard damage into the fault text that hostileCall returns, with an empty string for
    // intact guards. Three damaged bytes behind a 24-byte buffer give "wrote 0 bytes before and 3
    // past its 24-byte" plus the name in what.
    std::string check(const char* what) const {
        const size_t before = hitsBefore(), after = hitsAfter();
        if (!before && !after) return std::string();
        return format("wrote %zu bytes before and %zu past its %zu-byte %s", before, after, length, what);
    }

private:
    size_t length;
    std::vector<unsigned char> storage;
};

// One input and output pair for effSetSpeakerArrangement. A cleared flag means the call gets null
// in that place, although the struct itself still exists and can be compared.
struct Arrangements {
    VstSpeakerArrangement in{}, out{};
    bool hasIn = true, hasOut = true;
};

Arrangements arrangementVariant(int variant) {
    struct Row {
        bool hasIn;
        VstInt32 inType, inChannels;
        bool hasOut;
        VstInt32 outType, outChannels;
    };
    // The rows cover null on one or both sides, matching and mismatched layouts, zero channels,
    // and type or channel numbers that are negative or at the 32-bit maximum. pointerVariants
    // returns the number of rows, so adding a row without raising it leaves the new row unreached.
    static const Row rows[] = {
        {false, 0, 0, false, 0, 0},
        {true, kSpeakerArrMono, 1, true, kSpeakerArrStereo, 2},
        {true, kSpeakerArrStereo, 2, true, kSpeakerArrMono, 1},
        {true, kSpeakerArrMono, 1, true, kSpeakerArrMono, 1},
        {true, kSpeakerArrStereo, 2, true, kSpeakerArrStereo, 2},
        {true, kSpeakerArrUserDefined, 0, true, kSpeakerArrEmpty, 0},
        {true, 0x7FFFFFFF, -1, true, -100, 0x7FFFFFFF},
        {true, kSpeakerArrStereoSurround, 8, false, 0, 0},
        {false, 0, 0, true, kSpeakerArrMono, 1},
        {true, 30, 8, true, 30, 8},
    };
    // The remainder keeps the index inside the table: variant 13 selects row 3.
    const Row& r = rows[static_cast<size_t>(variant) % (sizeof rows / sizeof rows[0])];
    Arrangements a;
    a.hasIn = r.hasIn;
    a.hasOut = r.hasOut;
    a.in.type = r.inType;
    a.in.numChannels = r.inChannels;
    a.out.type = r.outType;
    a.out.numChannels = r.outChannels;
    // All eight speaker entries get a name, S0 to S7, whatever numChannels claims, so a count of
    // -1 or 0x7FFFFFFF comes with the same speaker data as an ordinary one.
    for (auto* arr : {&a.in, &a.out})
        for (int s = 0; s < 8; ++s) {
            std::snprintf(arr->speakers[s].name, sizeof arr->speakers[s].name, "S%d", s);
            arr->speakers[s].type = s;
        }
    return a;
}

}  // namespace

// Selects the branch of hostileCall for an opcode. Opcodes not listed fall to None and are still
// called, with either null or a spare buffer, so a new opcode that takes a pointer has to be added
// here to get the right checks.
PointerKind pointerKind(VstInt32 opcode) {
    switch (opcode) {
    case effClose: return PointerKind::Close;
    case effSetProgramName: return PointerKind::ProgramName;
    case effGetProgramName:
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
    case effGetProgramNameIndexed:
    case effGetEffectName:
    case effGetErrorText:
    case effGetVendorString:
    case effGetProductString:
    case effShellGetNextPlugin: return PointerKind::TextOut;
    case effString2Parameter:
    case effCanDo: return PointerKind::TextIn;
    case effEditGetRect: return PointerKind::EditRect;
    case effEditOpen: return PointerKind::EditOpen;
    case effGetChunk: return PointerKind::ChunkGet;
    case effSetChunk: return PointerKind::ChunkSet;
    case effSetSpeakerArrangement: return PointerKind::ArrangementSet;
    case effGetSpeakerArrangement: return PointerKind::ArrangementGet;
    case effEditDraw:
    case effProcessEvents:
    case effGetInputProperties:
    case effGetOutputProperties:
    case effOfflineNotify:
    case effOfflinePrepare:
    case effOfflineRun:
    case effProcessVarIo:
    case effVendorSpecific:
    case effGetParameterProperties:
    case effGetMidiProgramName:
    case effGetCurrentMidiProgram:
    case effGetMidiProgramCategory:
    case effGetMidiKeyName:
    case effBeginLoadBank:
    case effBeginLoadProgram: return PointerKind::Struct;
    default: return PointerKind::None;
    }
}

int textSize(VstInt32 opcode) {
    switch (opcode) {
    case effGetProgramName:
    // This length already includes the terminator, unlike the limits below that need one byte
    // added.
    case effGetProgramNameIndexed: return kVstMaxProgNameLen;
    case effGetParamLabel:
    case effGetParamDisplay: return kVstMaxParamStrLen + 1;
    // Hosts pass more than the interface's 8 characters for names; the
    // plug-in's names need 18 bytes and it writes at most 32.
    case effGetParamName: return kVstMaxEffectNameLen;
    case effGetEffectName: return kVstMaxEffectNameLen;
    case effGetErrorText: return 256;
    // 64 characters and the terminator.
    case effGetVendorString: return kVstMaxVendorStrLen + 1;
    case effGetProductString: return kVstMaxProductStrLen + 1;
    case effShellGetNextPlugin: return kVstMaxNameLen + 1;
    // Every opcode that pointerKind maps to TextOut has its own case above, so this serves only
    // other opcodes.
    default: return 256;
    }
}

// hostileCall takes the variant modulo this count, so it must never be 0, and each count must
// match the variants its branch tells apart.
int pointerVariants(PointerKind kind) {
    switch (kind) {
    case PointerKind::None: return 2;
    case PointerKind::TextOut: return 2;
    case PointerKind::TextIn: return 2;
    case PointerKind::ProgramName: return 3;
    case PointerKind::EditRect: return 2;
    case PointerKind::EditOpen: return 2;
    case PointerKind::ChunkGet: return 2;
    case PointerKind::ChunkSet: return 3;
    // One for each row of the table in arrangementVariant.
    case PointerKind::ArrangementSet: return 10;
    case PointerKind::ArrangementGet: return 3;
    case PointerKind::Struct: return 2;
    case PointerKind::Close: return 1;
    }
    // Reached only by a value outside the enumeration; 1 keeps the modulo in hostileCall defined.
    return 1;
}

const char* opcodeName(VstInt32 opcode) {
    // Indexed directly by opcode number, so the order is fixed and a skipped entry would shift
    // every later name. Entry 0 is effOpen and entry 23 is effGetChunk.
    static const char* names[] = {
        "effOpen", "effClose", "effSetProgram", "effGetProgram", "effSetProgramName", "effGetProgramName",
        "effGetParamLabel", "effGetParamDisplay", "effGetParamName", "effGetVu", "effSetSampleRate", "effSetBlockSize",
        "effMainsChanged", "effEditGetRect", "effEditOpen", "effEditClose", "effEditDraw", "effEditMouse", "effEditKey",
        "effEditIdle", "effEditTop", "effEditSleep", "effIdentify", "effGetChunk", "effSetChunk", "effProcessEvents",
        "effCanBeAutomated", "effString2Parameter", "effGetNumProgramCategories", "effGetProgramNameIndexed",
        "effCopyProgram", "effConnectInput", "effConnectOutput", "effGetInputProperties", "effGetOutputProperties",
        "effGetPlugCategory", "effGetCurrentPosition", "effGetDestinationBuffer", "effOfflineNotify",
        "effOfflinePrepare", "effOfflineRun", "effProcessVarIo", "effSetSpeakerArrangement",
        "effSetBlockSizeAndSampleRate", "effSetBypass", "effGetEffectName", "effGetErrorText", "effGetVendorString",
        "effGetProductString", "effGetVendorVersion", "effVendorSpecific", "effCanDo", "effGetTailSize", "effIdle",
        "effGetIcon", "effSetViewPosition", "effGetParameterProperties", "effKeysRequired", "effGetVstVersion",
        "effEditKeyDown", "effEditKeyUp", "effSetEditKnobMode", "effGetMidiProgramName", "effGetCurrentMidiProgram",
        "effGetMidiProgramCategory", "effHasMidiProgramsChanged", "effGetMidiKeyName", "effBeginSetProgram",
        "effEndSetProgram", "effGetSpeakerArrangement", "effShellGetNextPlugin", "effStartProcess", "effStopProcess",
        "effSetTotalSampleToProcess", "effSetPanLaw", "effBeginLoadBank", "effBeginLoadProgram",
        "effSetProcessPrecision", "effGetNumMidiInputChannels", "effGetNumMidiOutputChannels"};
    if (opcode >= 0 && opcode < static_cast<VstInt32>(sizeof names / sizeof names[0])) return names[opcode];
    return "(unknown opcode)";
}

std::string hostileCall(vsthost::Plugin& plugin, const HostileArgs& args, VstIntPtr& answer) {
    const VstInt32 op = args.opcode;
    const PointerKind kind = pointerKind(op);
    // Lets callers pass a running number: variant 5 for a TextOut opcode becomes 5 % 2 = 1, the
    // null pointer case.
    const int variant = args.variant % pointerVariants(kind);
    // Set before the switch so that the Close branch, which makes no call, also leaves a defined
    // answer.
    answer = 0;
    switch (kind) {
    case PointerKind::Close: return "effClose is not sent here";

    case PointerKind::None: {
        if (variant == 0) {
            answer = plugin.dispatch(op, args.index, args.value, nullptr, args.opt);
            return std::string();
        }
        // This kind expects no pointer, so only writes outside the 256 bytes count as a fault;
        // what lands inside is ignored.
        GuardedBytes buffer(256);
        answer = plugin.dispatch(op, args.index, args.value, buffer.data(), args.opt);
        return buffer.check("buffer");
    }

    case PointerKind::TextOut: {
        if (variant == 1) {
            answer = plugin.dispatch(op, args.index, args.value, nullptr, args.opt);
            return std::string();
        }
        // Pre-filled without a terminator: the plug-in must terminate what it writes.
        GuardedBytes text(static_cast<size_t>(textSize(op)), kFillByte);
        answer = plugin.dispatch(op, args.index, args.value, text.data(), args.opt);
        // The guards are checked before the terminator, otherwise a text that ran over its buffer
        // would be reported as merely unterminated.
        std::string fault = text.check("text buffer");
        if (!fault.empty()) return fault;
        // An untouched buffer is accepted, since the plug-in may decline the opcode. For "Gain"
        // the first byte sets changed and the zero at index 4 ends the loop; 24 letters without a
        // zero set changed alone and are a fault.
        bool changed = false, terminated = false;
        for (size_t k = 0; k < text.size(); ++k) {
            changed = changed || text.data()[k] != kFillByte;
            if (text.data()[k] == 0) {
                terminated = true;
                break;
            }
        }
        if (changed && !terminated) return format("left its %zu-byte text without a terminator", text.size());
        return std::string();
    }

    case PointerKind::TextIn: {
        if (variant == 0) {
            answer = plugin.dispatch(op, args.index, args.value, nullptr, args.opt);
            return std::string();
        }
        // Exactly the text's size, so a sanitizer sees any read past it.
        const size_t n = args.text.size() + 1;
        std::unique_ptr<char[]> text(new char[n]);
        std::memcpy(text.get(), args.text.c_str(), n);
        answer = plugin.dispatch(op, args.index, args.value, text.get(), args.opt);
        // Compares the terminator too, so overwriting the final zero counts as a change.
        if (std::memcmp(text.get(), args.text.c_str(), n) != 0) return "changed the text it was given";
        return std::string();
    }

    case PointerKind::ProgramName: {
        if (variant == 2) {
            answer = plugin.dispatch(op, args.index, args.value, nullptr, args.opt);
            return std::string();
        }
        // Either the variant or the caller's flag asks for the unterminated form, which has the
        // full fixed length and no zero in it.
        const bool bare = variant == 1 || !args.terminated;
        const size_t n = bare ? static_cast<size_t>(kVstMaxProgNameLen) : args.text.size() + 1;
        std::unique_ptr<char[]> text(new char[n]);
        if (bare) {
            // Pads with 'N' and also replaces zeros inside the text, so no byte ends the name
            // early: "Lead" becomes those four letters and twenty 'N's for a length of 24.
            for (size_t k = 0; k < n; ++k) text[k] = k < args.text.size() && args.text[k] ? args.text[k] : 'N';
        } else {
            std::memcpy(text.get(), args.text.c_str(), n);
        }
        // Built with an explicit length because the name may have no terminator to stop at.
        const std::string copy(text.get(), n);
        answer = plugin.dispatch(op, args.index, args.value, text.get(), args.opt);
        if (copy != std::string(text.get(), n)) return "changed the name it was given";
        // The name must read back terminated and within the interface's size.
        GuardedBytes back(static_cast<size_t>(kVstMaxProgNameLen), kFillByte);
        // Reads the name back through the plug-in. The result of this second call is dropped, so
        // answer keeps what the set call returned.
        plugin.dispatch(effGetProgramName, 0, 0, back.data(), 0);
        std::string fault = back.check("program-name buffer");
        if (!fault.empty()) return fault;
        // Stricter than the TextOut branch: a plug-in that writes nothing leaves only 'x' bytes
        // and fails here.
        if (!std::memchr(back.data(), 0, back.size())) return "reported a program name without a terminator";
        return std::string();
    }

    case PointerKind::EditRect: {
        if (variant == 1) {
            answer = plugin.dispatch(op, args.index, args.value, nullptr, args.opt);
            return std::string();
        }
        // Zero-filled, so a slot the plug-in leaves alone reads back as a null pointer below.
        GuardedBytes slot(sizeof(ERect*));
        answer = plugin.dispatch(op, args.index, args.value, slot.data(), args.opt);
        std::string fault = slot.check("rectangle pointer");
        if (!fault.empty()) return fault;
        ERect* rect = nullptr;
        // Copied out because the slot is raw byte storage, not an ERect* object.
        std::memcpy(&rect, slot.data(), sizeof rect);
        if (answer && !rect) return "answered 1 without a rectangle";
        // Checked whatever the answer was, as soon as a pointer came back. Top 0 and bottom 0 is
        // empty even with a width of 400.
        if (rect && (rect->right <= rect->left || rect->bottom <= rect->top))
            return format("gave an empty rectangle %d,%d,%d,%d", rect->top, rect->left, rect->bottom, rect->right);
        return std::string();
    }

    case PointerKind::EditOpen: {
        void* parent = variant == 1 ? args.parentWindow : nullptr;
        answer = plugin.dispatch(op, args.index, args.value, parent, args.opt);
        // Idle and close follow regardless of the answer, so an editor that did open is not left
        // open for the next call.
        plugin.dispatch(effEditIdle);
        plugin.dispatch(effEditClose);
        return std::string();
    }

    case PointerKind::ChunkGet: {
        if (variant == 1) {
            answer = plugin.dispatch(op, args.index, args.value, nullptr, args.opt);
            return std::string();
        }
        GuardedBytes slot(sizeof(void*));
        answer = plugin.dispatch(op, args.index, args.value, slot.data(), args.opt);
        std::string fault = slot.check("chunk pointer");
        if (!fault.empty()) return fault;
        void* data = nullptr;
        std::memcpy(&data, slot.data(), sizeof data);
        // The answer is the chunk's size, so a positive one needs a pointer to go with it. The
        // chunk's contents are not read.
        if (answer > 0 && !data) return "answered a chunk size without a chunk";
        return std::string();
    }

    case PointerKind::ChunkSet: {
        if (variant == 0) {
            // The size is forced to 0 here instead of args.value, so the null pointer and the size
            // agree. The other variants likewise pass the true size of their buffer.
            answer = plugin.dispatch(op, args.index, 0, nullptr, args.opt);
            return std::string();
        }
        const size_t size = variant == 1 ? 16 : 1024;
        GuardedBytes data(size);
        // A repeatable pattern of 11, 48, 85 and so on, wrapping at 256, that is no valid chunk by
        // design of its content alone but differs from byte to byte, so altered bytes show in the
        // comparison.
        for (size_t k = 0; k < size; ++k) data.data()[k] = static_cast<unsigned char>(k * 37 + 11);
        const std::vector<unsigned char> copy(data.data(), data.data() + size);
        answer = plugin.dispatch(op, args.index, static_cast<VstIntPtr>(size), data.data(), args.opt);
        std::string fault = data.check("chunk");
        if (!fault.empty()) return fault;
        if (std::memcmp(copy.data(), data.data(), size) != 0) return "changed the chunk it was given";
        return std::string();
    }

    case PointerKind::ArrangementSet: {
        Arrangements a = arrangementVariant(variant);
        GuardedBytes in(sizeof(VstSpeakerArrangement)), out(sizeof(VstSpeakerArrangement));
        std::memcpy(in.data(), &a.in, sizeof a.in);
        std::memcpy(out.data(), &a.out, sizeof a.out);
        // This opcode carries its input pointer in the integer value argument and its output
        // pointer in ptr.
        const VstIntPtr value = a.hasIn ? reinterpret_cast<VstIntPtr>(in.data()) : 0;
        answer = plugin.dispatch(op, args.index, value, a.hasOut ? out.data() : nullptr, args.opt);
        std::string fault = in.check("input arrangement");
        if (fault.empty()) fault = out.check("output arrangement");
        if (!fault.empty()) return fault;
        // Both structs were filled by memcpy, padding included, so a bytewise comparison is exact.
        // A side that was passed as null is trivially equal.
        if (std::memcmp(in.data(), &a.in, sizeof a.in) != 0 || std::memcmp(out.data(), &a.out, sizeof a.out) != 0)
            return "changed the arrangements it was given";
        return std::string();
    }

    case PointerKind::ArrangementGet: {
        GuardedBytes in(sizeof(void*)), out(sizeof(void*));
        // Variant 0 passes both slots, variant 1 only the input slot and variant 2 neither.
        const VstIntPtr value = variant == 2 ? 0 : reinterpret_cast<VstIntPtr>(in.data());
        void* ptr = variant == 0 ? out.data() : nullptr;
        answer = plugin.dispatch(op, args.index, value, ptr, args.opt);
        std::string fault = in.check("input arrangement pointer");
        if (fault.empty()) fault = out.check("output arrangement pointer");
        if (!fault.empty()) return fault;
        if (answer) {
            void* pin = nullptr;
            void* pout = nullptr;
            std::memcpy(&pin, in.data(), sizeof pin);
            std::memcpy(&pout, out.data(), sizeof pout);
            // Only slots that were really passed must be filled; the other one stays zero and is
            // no fault.
            if ((value && !pin) || (ptr && !pout)) return "answered 1 without arrangements";
        }
        return std::string();
    }

    case PointerKind::Struct: {
        if (variant == 0) {
            answer = plugin.dispatch(op, args.index, args.value, nullptr, args.opt);
            return std::string();
        }
        // Zeroed and far larger than a pointer, so the plug-in has room to fill a record; only
        // writes beyond the 1024 bytes are reported.
        GuardedBytes record(1024);
        answer = plugin.dispatch(op, args.index, args.value, record.data(), args.opt);
        return record.check("record");
    }
    }
    return std::string();
}

}  // namespace validate
