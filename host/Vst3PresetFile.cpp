/*
 * Builds a preset as one byte vector and parses such a vector back into a class id and two state
 * chunks. Writer and reader share the header and entry sizes and the little-endian helpers, so a
 * layout change has to be made in both. The reader checks offsets and sizes against the buffer
 * first, because get does no bounds check of its own.
 */
#include "host/Vst3PresetFile.h"

#include <cstring>

namespace vst3host {
namespace {

constexpr size_t kHeaderBytes = 48;
constexpr size_t kEntryBytes = 20;

// Lowest byte first: put(out, 1, 4) appends 01 00 00 00. bytes may be at most 8, the width of v.
void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putId(std::vector<uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}
uint64_t get(const std::vector<uint8_t>& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[at + static_cast<size_t>(i)]) << (8 * i);
    return v;
}

}  // namespace

std::string classIdText(const uint8_t (&cid)[16]) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : cid) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::vector<uint8_t> vst3PresetFile(const Vst3Preset& preset) {
    std::vector<uint8_t> out;
    putId(out, "VST3");
    put(out, 1, 4);
    std::string id = preset.classId;
    // The id field must fill exactly 32 characters, padded with '0' or cut, so that the list
    // offset lands at byte 40.
    id.resize(32, '0');
    out.insert(out.end(), id.begin(), id.end());
    // The list follows both chunks: 10 component and 5 controller bytes put it at 48 + 10 + 5 =
    // 63.
    const size_t listAt = kHeaderBytes + preset.component.size() + preset.controller.size();
    put(out, listAt, 8);
    out.insert(out.end(), preset.component.begin(), preset.component.end());
    out.insert(out.end(), preset.controller.begin(), preset.controller.end());
    putId(out, "List");
    const bool withController = !preset.controller.empty();
    put(out, withController ? 2 : 1, 4);
    putId(out, "Comp");
    put(out, kHeaderBytes, 8);
    put(out, preset.component.size(), 8);
    if (withController) {
        putId(out, "Cont");
        put(out, kHeaderBytes + preset.component.size(), 8);
        put(out, preset.controller.size(), 8);
    }
    return out;
}

bool readVst3PresetFile(const std::vector<uint8_t>& bytes, Vst3Preset& preset, std::string& why) {
    // The minimum of 56 bytes also keeps bytes.size() - 8 below from wrapping around.
    if (bytes.size() < kHeaderBytes + 8 || std::memcmp(bytes.data(), "VST3", 4) != 0) {
        why = "not a VST 3 preset";
        return false;
    }
    if (get(bytes, 4, 4) != 1) {
        why = "an unknown preset version";
        return false;
    }
    const uint64_t listAt = get(bytes, 40, 8);
    if (listAt < kHeaderBytes || listAt > bytes.size() - 8 || std::memcmp(&bytes[listAt], "List", 4) != 0) {
        why = "no chunk list";
        return false;
    }
    const uint64_t count = get(bytes, static_cast<size_t>(listAt) + 4, 4);
    // Dividing the space left cannot overflow as count * kEntryBytes could: 45 bytes after the
    // list head allow two entries.
    if (count > (bytes.size() - listAt - 8) / kEntryBytes) {
        why = "a chunk list past the end";
        return false;
    }
    Vst3Preset read;
    read.classId.assign(reinterpret_cast<const char*>(&bytes[8]), 32);
    bool component = false;
    for (uint64_t e = 0; e < count; ++e) {
        const size_t entry = static_cast<size_t>(listAt + 8 + e * kEntryBytes);
        const uint64_t at = get(bytes, entry + 4, 8), size = get(bytes, entry + 12, 8);
        // The subtraction runs only once at <= listAt holds, and avoids the overflow that at +
        // size could have.
        if (at < kHeaderBytes || at > listAt || size > listAt - at) {
            why = "a chunk outside the data";
            return false;
        }
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        const std::vector<uint8_t> chunk(first, first + static_cast<std::ptrdiff_t>(size));
        if (std::memcmp(&bytes[entry], "Comp", 4) == 0) {
            read.component = chunk;
            component = true;
        } else if (std::memcmp(&bytes[entry], "Cont", 4) == 0) {
            read.controller = chunk;
        }
    }
    if (!component) {
        why = "no component state";
        return false;
    }
    // Assigned only after every check, so a failed read leaves the caller's preset unchanged.
    preset = std::move(read);
    return true;
}

}  // namespace vst3host
