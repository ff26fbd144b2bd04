#pragma once

// VST 2.4 program (.fxp) and bank (.fxb) files of parameter values: built
// from programs, read back, and loaded into an effect as a host's program
// and bank menus do (select the program, set its name, set each value).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/VstHost.h"

namespace vsthost {

struct ProgramValues {
    std::string name;  // at most 27 bytes are stored
    std::vector<float> values;
};

struct ProgramFileId {
    int32_t fxId = 0;       // the effect's unique id
    int32_t fxVersion = 0;  // the effect's version
};

// The bytes of an .fxp holding one program, and of an .fxb holding them all.
std::vector<unsigned char> programFile(const ProgramFileId& id, const ProgramValues& program);
std::vector<unsigned char> bankFile(const ProgramFileId& id, const std::vector<ProgramValues>& programs);

// What a file of either kind holds; nothing (with a reason in `error`) for
// bytes that are not a well-formed parameter-value program or bank.
struct ProgramFileContents {
    bool bank = false;
    ProgramFileId id;
    std::vector<ProgramValues> programs;
};
std::optional<ProgramFileContents> readProgramFile(const std::vector<unsigned char>& bytes, std::string& error);

// Loads the file's programs into the effect from its current program on (a
// program file) or from program 0 (a bank), then selects program 0 of a
// bank. False with a reason when the file is for another effect or holds
// more programs or values than the effect has.
bool loadPrograms(Plugin& plugin, const ProgramFileContents& contents, std::string& error);

}  // namespace vsthost
