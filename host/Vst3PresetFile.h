#pragma once

// VST 3 preset files (.vstpreset): a 48-byte header ("VST3", version 1, the
// processor's class id as 32 hex digits, the chunk list's offset), the
// chunks, and the list ("List", a count, then id, offset and size each).
// Integers little-endian.

#include <cstdint>
#include <string>
#include <vector>

namespace vst3host {

struct Vst3Preset {
    std::string classId;             // 32 hex digits
    std::vector<uint8_t> component;  // "Comp": what the processor's getState writes
    std::vector<uint8_t> controller; // "Cont": the controller's state (may be empty)
};

// The class id's 16 bytes as hosts print them: 32 upper-case hex digits.
std::string classIdText(const uint8_t (&cid)[16]);

std::vector<uint8_t> vst3PresetFile(const Vst3Preset& preset);
// False, with the reason, for anything but a well-formed preset with a
// component chunk.
bool readVst3PresetFile(const std::vector<uint8_t>& bytes, Vst3Preset& preset, std::string& why);

}  // namespace vst3host
