// ensemblix-presets: writes the factory presets as a VST 2.4 bank
// ("Ensemblix Factory.fxb") and one program file each ("NAME.fxp"), with
// the effect's id and version read from the built module.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/ProgramFiles.h"
#include "host/VstHost.h"
#include "core/FactoryPresets.h"

namespace {

// Writes beside the target and renames afterwards, so a failed write leaves an earlier file of
// that name as it was.
bool save(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    const std::filesystem::path temporary = path.string() + ".part";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ensemblix-presets MODULE FOLDER\n");
        return 2;
    }
    std::string error;
    // Loading and creating report through the same string, so one check of the plugin covers both
    // failures.
    auto module = vsthost::Module::load(argv[1], error);
    auto plugin = module ? vsthost::Plugin::create(*module, vsthost::HostAnswers{}, error) : nullptr;
    if (!plugin) {
        std::fprintf(stderr, "ensemblix-presets: %s\n", error.c_str());
        return 1;
    }
    const AEffect* effect = plugin->effect();
    // Taken before close(), after which the effect is not used again.
    const vsthost::ProgramFileId id{effect->uniqueID, effect->version};
    // Each program holds exactly kParameterCount values, so that count must match. The module may
    // have more programs than there are factory presets.
    if (effect->numParams != kParameterCount || effect->numPrograms < kFactoryPresetCount) {
        std::fprintf(stderr, "ensemblix-presets: the module has %d parameters and %d programs\n", effect->numParams,
                     effect->numPrograms);
        return 1;
    }
    plugin->close();

    const std::filesystem::path folder = argv[2];
    std::error_code made;
    // The error code is left unread: a folder that could not be made shows up when the first save
    // into it fails.
    std::filesystem::create_directories(folder, made);
    std::vector<vsthost::ProgramValues> programs;
    for (const FactoryPreset& preset : kFactoryPresets) {
        vsthost::ProgramValues program{preset.name, {}};
        // Values go in by parameter index, the order the loop counts in.
        for (int32_t p = 0; p < kParameterCount; ++p) program.values.push_back(presetNormalized(preset, p));
        // Kept for the bank, which is written only after each program file has been saved.
        programs.push_back(program);
        if (!save(folder / (std::string(preset.name) + ".fxp"), vsthost::programFile(id, program))) {
            std::fprintf(stderr, "ensemblix-presets: cannot write into %s\n", folder.c_str());
            return 1;
        }
    }
    if (!save(folder / "Ensemblix Factory.fxb", vsthost::bankFile(id, programs))) {
        std::fprintf(stderr, "ensemblix-presets: cannot write into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
