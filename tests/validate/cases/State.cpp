// State: a host saves all ten programs the way hosts do without chunks
// (names through the program calls, values through getParameter) and
// restores them into a fresh effect; names, displays and output must match.

#include <cstring>

#include "shell/EnsembleEffect.h"
#include "tests/validate/Harness.h"

namespace validate {
namespace {

// Everything that passes from the original effect to the restored one, apart from the number of
// the current program.
struct SavedProgram {
    std::string name;
    float values[kNumParams] = {};
};

// This reads the name of the current program, so the caller has to select the program first.
// indexedName() asks by number and needs no switch.
std::string programName(vsthost::Plugin& p) { return p.text(effGetProgramName); }
std::string indexedName(vsthost::Plugin& p, int program) { return p.text(effGetProgramNameIndexed, program, 0); }

void saveAndRestore(Case& c) {
    int compared = 0, outputsCompared = 0;
    for (bool stereoOut : {true, false}) {
        Setup setup;
        setup.rate = 96000;
        setup.stereoOut = stereoOut;
        auto original = createConfigured(c, setup);
        if (!original) return;
        // The user's edits: every program gets its own values and name.
        const char* names[] = {"Choir", "Init", "init", "Init ", "A name of exactly 23 ch",
                               "A name that is longer than twenty-four", "", "Prog 8", "\tTab", "Last"};
        Lcg random(2718);
        for (int p = 0; p < kNumPrograms; ++p) {
            // The name and parameter calls carry no program number and act on the current program,
            // so the selection has to come first.
            original->dispatch(effSetProgram, 0, p);
            // The copy gives the call writable memory and includes the terminating zero, so the
            // empty name still has one byte to point at.
            std::vector<char> name(names[p], names[p] + std::strlen(names[p]) + 1);
            original->dispatch(effSetProgramName, 0, 0, name.data());
            for (int j = 0; j < kNumParams; ++j) original->setParameter(j, static_cast<float>(random.uniform()));
        }
        // Ends the edits at a program other than the last one touched, so that the restore has a
        // distinct current program to bring back.
        original->dispatch(effSetProgram, 0, 4);

        // The host's save.
        const VstIntPtr current = original->dispatch(effGetProgram);
        std::vector<SavedProgram> saved(kNumPrograms);
        for (int p = 0; p < kNumPrograms; ++p) {
            original->dispatch(effSetProgram, 0, p);
            saved[static_cast<size_t>(p)].name = programName(*original);
            for (int j = 0; j < kNumParams; ++j) saved[static_cast<size_t>(p)].values[j] = original->getParameter(j);
        }
        original->dispatch(effSetProgram, 0, current);

        // The host's restore into a fresh effect.
        auto restored = createConfigured(c, setup);
        if (!restored) return;
        for (int p = 0; p < kNumPrograms; ++p) {
            restored->dispatch(effSetProgram, 0, p);
            std::string name = saved[static_cast<size_t>(p)].name;
            // For an empty name, &name[0] points at the string's terminator, so the call still
            // gets a valid empty C string.
            restored->dispatch(effSetProgramName, 0, 0, &name[0]);
            for (int j = 0; j < kNumParams; ++j) restored->setParameter(j, saved[static_cast<size_t>(p)].values[j]);
        }
        // The loop leaves the effect at the last program, so the saved one must be selected
        // afterwards.
        restored->dispatch(effSetProgram, 0, current);
        if (restored->dispatch(effGetProgram) != current) c.fail("the restored effect is not at program %ld", static_cast<long>(current));

        const Channels note = stereo(sungNote(setup.rate, 247, 1.0, 0.35));
        for (int p = 0; p < kNumPrograms; ++p) {
            for (auto* e : {original.get(), restored.get()}) {
                e->dispatch(effSetProgram, 0, p);
                // Value 0 suspends the effect and 1 resumes it. Both effects go through the same
                // switch and restart before each rendering, which the comparison of their samples
                // depends on.
                e->dispatch(effMainsChanged, 0, 0);
                e->dispatch(effMainsChanged, 0, 1);
            }
            ++compared;
            const std::string what = format("program %d (%s out)", p, stereoOut ? "stereo" : "mono");
            if (programName(*original) != programName(*restored))
                c.fail("%s: name \"%s\" restored as \"%s\"", what.c_str(), programName(*original).c_str(),
                       programName(*restored).c_str());
            if (indexedName(*original, p) != indexedName(*restored, p))
                c.fail("%s: listed as \"%s\", restored as \"%s\"", what.c_str(), indexedName(*original, p).c_str(),
                       indexedName(*restored, p).c_str());
            for (int j = 0; j < kNumParams; ++j) {
                if (original->parameterDisplay(j) != restored->parameterDisplay(j))
                    c.fail("%s: parameter %d displays \"%s\", restored \"%s\"", what.c_str(), j,
                           original->parameterDisplay(j).c_str(), restored->parameterDisplay(j).c_str());
                // The values are compared exactly, with no tolerance. The displays alone would not
                // do, since two different values can be rounded to the same text.
                if (original->getParameter(j) != restored->getParameter(j))
                    c.fail("%s: parameter %d reads %g, restored %g", what.c_str(), j,
                           static_cast<double>(original->getParameter(j)), static_cast<double>(restored->getParameter(j)));
            }
            // One set of statistics takes in both renderings, so a fault in either effect fails
            // the program.
            StreamStats stats;
            StreamOptions options;
            // With mono output only the first channel is compared.
            options.outputsUsed = stereoOut ? 2 : 1;
            options.limit = kOutputClamp;
            const Channels a = runStream(*original, note, options, stats);
            const Channels b = runStream(*restored, note, options, stats);
            ++outputsCompared;
            if (const size_t d = differences(a, b, options.outputsUsed))
                c.fail("%s: output differs in %zu samples", what.c_str(), d);
            if (!stats.clean()) c.fail("%s: %s", what.c_str(), stats.faults().c_str());
        }
        // Index 1 is the second program, which was given the plain name Init. This tests the
        // listed text itself, because the comparisons above would also pass if both effects listed
        // it wrongly in the same way.
        if (indexedName(*restored, 1) != "Init 2") c.fail("program 2 named Init is listed as \"%s\"", indexedName(*restored, 1).c_str());
    }
    c.figure("10 programs saved by name and getParameter, restored into a fresh effect, stereo and mono output");
    c.figure("%d programs with identical names, listings, displays and values", compared);
    c.figure("%d outputs bit-identical", outputsCompared);
}

}  // namespace

VALIDATE_CASE(600, "state.save_restore", saveAndRestore);

}  // namespace validate
