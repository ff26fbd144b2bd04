/*
 * Turns parameter values into the big-endian bytes of program and bank files, parses such bytes
 * back, and pushes the result into a running effect. The writers append to one growing vector: a
 * chunk's size field goes out as zero and is patched once the chunk's end is known. The parser
 * walks the bytes with a cursor that does not check its own reads, so a length check precedes
 * them. A bank is a header followed by complete program chunks, which is why both kinds of file
 * share the program code. Failures come back as false or an empty optional, with the reason in
 * `error`.
 */
#include "host/ProgramFiles.h"

#include <algorithm>
#include <cstring>

namespace vsthost {
namespace {

// Width of the name field in the file. Writing holds one byte back for a closing zero, while
// reading also accepts a name that fills all 28.
constexpr size_t kNameBytes = 28;
constexpr size_t kReservedBytes = 128;

// Most significant byte first, whatever the machine's own order: 0x01020304 goes out as 01 02 03
// 04, the cast keeping the low eight bits of each shifted value.
void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}
void putTag(std::vector<unsigned char>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(tag[i]));
}
void putFloat(std::vector<unsigned char>& out, float f) {
    uint32_t v;
    // Copies the bit pattern rather than converting the number, so 1.0f is stored as 3F 80 00 00.
    std::memcpy(&v, &f, 4);
    put32(out, v);
}

// The chunk size: the bytes after the 'CcnK' and the size field.
void patchSize(std::vector<unsigned char>& out, size_t start) {
    // A program with two values takes 28 bytes of header, 28 of name and 8 of values. That makes
    // 64 bytes, so 56 is stored.
    const uint32_t size = static_cast<uint32_t>(out.size() - start - 8);
    for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<unsigned char>(size >> (24 - 8 * i));
}

void appendProgram(std::vector<unsigned char>& out, const ProgramFileId& id, const ProgramValues& program) {
    const size_t start = out.size();
    putTag(out, "CcnK");
    put32(out, 0);
    putTag(out, "FxCk");
    put32(out, 1);
    put32(out, static_cast<uint32_t>(id.fxId));
    put32(out, static_cast<uint32_t>(id.fxVersion));
    put32(out, static_cast<uint32_t>(program.values.size()));
    unsigned char name[kNameBytes] = {};
    // The zeroed buffer pads a short name and ends a cut one.
    std::memcpy(name, program.name.data(), std::min(program.name.size(), kNameBytes - 1));
    out.insert(out.end(), name, name + kNameBytes);
    for (float v : program.values) putFloat(out, v);
    patchSize(out, start);
}

// Big-endian cursor over the bytes from `from` up to `to`. Only has() looks at the end, so a
// caller asks it for the whole stretch before reading or skipping. Its subtraction is unsigned and
// relies on `at` never passing `end`. The vector is held by reference and must outlive the reader.
class Reader {
public:
    Reader(const std::vector<unsigned char>& b, size_t from, size_t to) : bytes(b), at(from), end(to) {}
    bool has(size_t n) const { return end - at >= n; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | bytes[at++];
        return v;
    }
    std::string tag() {
        std::string t(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 4));
        at += 4;
        return t;
    }
    float f32() {
        const uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    void skip(size_t n) { at += n; }
    size_t position() const { return at; }

private:
    const std::vector<unsigned char>& bytes;
    size_t at, end;
};

// One 'CcnK' chunk from the reader's position: its kind and where it ends.
bool chunkHeader(Reader& in, size_t limit, std::string& kind, size_t& chunkEnd, std::string& error) {
    // Tag, size and kind take 12 bytes. The comma operator stores the reason and still makes the
    // return value false.
    if (!in.has(12)) return error = "too short for a chunk header", false;
    if (in.tag() != "CcnK") return error = "no 'CcnK' chunk", false;
    const uint32_t size = in.u32();
    // The size includes the kind tag, hence the minimum of 4. It is compared with what is left
    // after the size field: in a 64-byte file that is 56.
    if (size < 4 || size > limit - in.position()) return error = "a chunk size beyond the file", false;
    chunkEnd = in.position() + size;
    kind = in.tag();
    return true;
}

bool readProgram(const std::vector<unsigned char>& bytes, Reader& outer, ProgramFileId& id, ProgramValues& program,
                 std::string& error) {
    std::string kind;
    size_t chunkEnd = 0;
    if (!chunkHeader(outer, bytes.size(), kind, chunkEnd, error)) return false;
    if (kind != "FxCk") return error = "a '" + kind + "' chunk where a program of values ('FxCk') belongs", false;
    // This reader ends with the chunk, so a wrong value count cannot run on into the next program
    // of a bank.
    Reader in(bytes, outer.position(), chunkEnd);
    if (!in.has(16 + kNameBytes)) return error = "a program chunk too short", false;
    in.u32();  // format version
    id.fxId = static_cast<int32_t>(in.u32());
    id.fxVersion = static_cast<int32_t>(in.u32());
    const uint32_t count = in.u32();
    const size_t nameAt = in.position();
    size_t length = 0;
    while (length < kNameBytes && bytes[nameAt + length] != 0) ++length;
    program.name.assign(reinterpret_cast<const char*>(&bytes[nameAt]), length);
    in.skip(kNameBytes);
    // The cap is tested first and keeps the product small: 4096 values are 16384 bytes.
    if (count > 4096 || !in.has(4 * size_t{count})) return error = "fewer values than the program says", false;
    program.values.clear();
    for (uint32_t i = 0; i < count; ++i) program.values.push_back(in.f32());
    // Goes to the end the chunk declared, not to where the values stopped, so spare bytes are
    // passed over and the next program is found.
    outer.skip(chunkEnd - outer.position());
    return true;
}

}  // namespace

std::vector<unsigned char> programFile(const ProgramFileId& id, const ProgramValues& program) {
    std::vector<unsigned char> out;
    appendProgram(out, id, program);
    return out;
}

std::vector<unsigned char> bankFile(const ProgramFileId& id, const std::vector<ProgramValues>& programs) {
    std::vector<unsigned char> out;
    putTag(out, "CcnK");
    put32(out, 0);
    putTag(out, "FxBk");
    put32(out, 1);  // format version 1: no current program
    put32(out, static_cast<uint32_t>(id.fxId));
    put32(out, static_cast<uint32_t>(id.fxVersion));
    put32(out, static_cast<uint32_t>(programs.size()));
    out.insert(out.end(), kReservedBytes, 0);
    for (const ProgramValues& program : programs) appendProgram(out, id, program);
    // The size spans the nested program chunks too. A bank without programs is 156 bytes long and
    // stores 148.
    patchSize(out, 0);
    return out;
}

std::optional<ProgramFileContents> readProgramFile(const std::vector<unsigned char>& bytes, std::string& error) {
    ProgramFileContents contents;
    Reader top(bytes, 0, bytes.size());
    std::string kind;
    size_t chunkEnd = 0;
    if (!chunkHeader(top, bytes.size(), kind, chunkEnd, error)) return std::nullopt;
    if (chunkEnd != bytes.size()) return error = "bytes after the chunk", std::nullopt;
    if (kind == "FxCk") {
        // `top` already stands behind the header that readProgram reads for itself, so a fresh
        // reader starts at byte 0.
        Reader again(bytes, 0, bytes.size());
        ProgramValues program;
        if (!readProgram(bytes, again, contents.id, program, error)) return std::nullopt;
        contents.programs.push_back(program);
        return contents;
    }
    if (kind != "FxBk") return error = "a '" + kind + "' chunk, not a program or bank of values", std::nullopt;
    contents.bank = true;
    if (!top.has(16 + kReservedBytes)) return error = "a bank header too short", std::nullopt;
    const uint32_t version = top.u32();
    // Both versions are parsed alike. The reserved bytes are skipped whole, so nothing a version 2
    // bank keeps there reaches the result.
    if (version != 1 && version != 2) return error = "bank format version " + std::to_string(version), std::nullopt;
    contents.id.fxId = static_cast<int32_t>(top.u32());
    contents.id.fxVersion = static_cast<int32_t>(top.u32());
    const uint32_t count = top.u32();
    top.skip(kReservedBytes);
    if (count > 4096) return error = "a bank of " + std::to_string(count) + " programs", std::nullopt;
    for (uint32_t i = 0; i < count; ++i) {
        ProgramFileId id;
        ProgramValues program;
        if (!readProgram(bytes, top, id, program, error)) return std::nullopt;
        // Only the effect id has to agree with the bank's; the program's own version is not
        // compared.
        if (id.fxId != contents.id.fxId) return error = "a program of another effect in the bank", std::nullopt;
        contents.programs.push_back(program);
    }
    if (top.position() != bytes.size()) return error = "bytes after the bank's programs", std::nullopt;
    return contents;
}

bool loadPrograms(Plugin& plugin, const ProgramFileContents& contents, std::string& error) {
    AEffect* effect = plugin.effect();
    // The checks all come before the first change, so a refused file leaves the effect as it was.
    if (contents.id.fxId != effect->uniqueID) return error = "the file is for another effect", false;
    const VstInt32 first = contents.bank ? 0 : static_cast<VstInt32>(plugin.dispatch(effGetProgram));
    // With 16 programs and program 15 current, a program file gives 15 + 1 = 16 and just fits.
    if (first + static_cast<VstInt32>(contents.programs.size()) > effect->numPrograms)
        return error = "more programs than the effect has", false;
    for (const ProgramValues& program : contents.programs)
        if (program.values.size() > static_cast<size_t>(effect->numParams))
            return error = "more values than the effect has parameters", false;
    for (size_t i = 0; i < contents.programs.size(); ++i) {
        const ProgramValues& program = contents.programs[i];
        // The name and values that follow go to the selected program, so selecting comes first.
        // Parameters beyond the file's values are not touched.
        plugin.dispatch(effSetProgram, 0, first + static_cast<VstInt32>(i));
        char name[kVstMaxProgNameLen] = {};
        std::memcpy(name, program.name.data(), std::min(program.name.size(), sizeof name - 1));
        plugin.dispatch(effSetProgramName, 0, 0, name);
        for (size_t p = 0; p < program.values.size(); ++p)
            plugin.setParameter(static_cast<VstInt32>(p), program.values[p]);
    }
    if (contents.bank) plugin.dispatch(effSetProgram, 0, 0);
    return true;
}

}  // namespace vsthost
