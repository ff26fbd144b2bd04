// Writes the LV2 bundle's data from the parameter table and the factory
// preset table: manifest.ttl, the plug-ins' description and the presets.
// Usage: ensemblix-lv2-ttl OUTPUT_DIR DSP_BINARY [UI_BINARY]
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/FactoryPresets.h"
#include "core/ProductInfo.h"
#include "lv2/Lv2Ports.h"

namespace {

using namespace lv2ports;

// Turtle resolves prefixed names per document, so each of the three writers puts this block at the
// top of its file before using any of the short forms. A new vocabulary term needs its prefix here
// first.
const char* const kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// The same node is named in three places: the manifest, each plug-in's ui:ui link and the UI's own
// description. Lv2Ui.cpp builds its descriptor's URI from the same two pieces, and the strings
// have to stay equal for a host to match them.
const char* const kUiUri = ENSEMBLIX_LV2_URI ":ui";

// A Turtle decimal that reads back as the same double.
std::string number(double v) {
    char text[40];
    // Whole values below 1e15 print with one decimal, so 25 becomes 25.0, which Turtle reads as a
    // decimal where a bare 25 would be an integer.
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(text, sizeof text, "%.1f", v);
    } else {
        // Seventeen significant digits are enough to identify any finite double, so 0.1 comes out
        // as 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", v);
        // A large whole value can still print as bare digits: 1e15 gives 1000000000000000 and gets
        // .0 appended, while 1e20 prints as 1e+20 and is left alone.
        if (!std::strpbrk(text, ".e")) std::strcat(text, ".0");
    }
    return text;
}

// A Turtle string literal.
std::string quoted(const char* s) {
    // The surrounding quotes are part of the result, so callers insert it with a bare %s.
    std::string out = "\"";
    for (; *s; ++s) {
        if (*s == '"' || *s == '\\') out += '\\';
        out += *s;
    }
    return out + "\"";
}

// The preset's URI from its name: lower case, words joined by '-'.
std::string presetUri(const FactoryPreset& p) {
    // For example, "Wide Choir (8)" becomes wide-choir-8: a run of other characters adds one
    // hyphen, none is added at the start, and a trailing one is removed below.
    std::string slug;
    for (const char* c = p.name; *c; ++c) {
        if ((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')) slug += *c;
        else if (*c >= 'A' && *c <= 'Z') slug += static_cast<char>(*c - 'A' + 'a');
        else if (!slug.empty() && slug.back() != '-') slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // The manifest and presets.ttl both get the URI from here, which keeps their subjects
    // identical. Renaming a preset changes its URI, and two names that reduce to the same slug
    // would share one.
    return std::string(ENSEMBLIX_LV2_URI ":preset:") + slug;
}

// Builds a Turtle object list of every layout's URI, separated by commas. One preset can serve all
// layouts because they have the same control ports.
std::string appliesTo() {
    std::string s;
    for (int32_t l = 0; l < kLayoutCount; ++l) s += std::string(l ? ", " : "") + "<" + kLayouts[l].uri + ">";
    return s;
}

// The unit of a parameter: the standard one where LV2 has it.
std::string unitOf(int32_t index) {
    const ParameterSpec& row = kParameterTable[index];
    // The result is either a prefixed name or a complete bracketed node, without closing
    // punctuation, which the caller supplies.
    if (std::strcmp(row.label, "cents") == 0) return "units:cent";
    if (std::strcmp(row.label, "msec") == 0) return "units:ms";
    // The render string joins the row's number format and label: a format of %.1f with the label
    // st would give "%.1f st". It reaches fprintf as an argument, so its percent sign is written
    // out unchanged.
    return std::string("[\n            a units:Unit ;\n            rdfs:label ") + quoted(row.unit) +
           " ;\n            units:symbol " + quoted(row.label) + " ;\n            units:render " +
           quoted((std::string(row.format) + " " + row.label).c_str()) + "\n        ]";
}

// Writes one bracketed port node. The table row number doubles as the LV2 port index, which is how
// the adapter's connect finds the parameter.
void writeControlPort(FILE* f, int32_t i, bool last) {
    const ParameterSpec& row = kParameterTable[i];
    std::fprintf(f, "    [\n        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index %d ;\n", i);
    std::fprintf(f, "        lv2:symbol \"%s\" ;\n        lv2:name %s ;\n", kSymbols[i], quoted(row.name).c_str());
    std::fprintf(f, "        lv2:default %s ;\n        lv2:minimum %s ;\n        lv2:maximum %s ;\n",
                 number(portDefault(i)).c_str(), number(portMinimum(i)).c_str(), number(portMaximum(i)).c_str());
    // A stepped row exposes the voice count itself, not the step number, so the scale points list
    // the counts a host may offer.
    if (row.steps > 0) {
        std::fprintf(f, "        lv2:portProperty lv2:integer, lv2:enumeration ;\n");
        // The bound is inclusive because steps is the last valid index: a row with 3 steps has 4
        // scale points.
        for (int32_t s = 0; s <= row.steps; ++s)
            std::fprintf(f, "        lv2:scalePoint [ rdfs:label \"%d\" ; rdf:value %s ] ;\n", kVoiceCounts[s],
                         number(kVoiceCounts[s]).c_str());
        std::fprintf(f, "        units:unit [\n            a units:Unit ;\n            rdfs:label %s ;\n"
                        "            units:symbol %s ;\n            units:render \"%%d\"\n        ]\n",
                     quoted(row.unit).c_str(), quoted(row.label).c_str());
    } else {
        std::fprintf(f, "        units:unit %s\n", unitOf(i).c_str());
    }
    // A comma continues the lv2:port list, while a semicolon ends it and lets another property of
    // the same plug-in follow.
    std::fprintf(f, "    ]%s\n", last ? " ;" : " ,");
}

// The symbol and name go into the file unescaped, so they must contain no quotes or backslashes;
// the callers pass plain literals.
void writeAudioPort(FILE* f, uint32_t index, bool input, const char* symbol, const char* name, bool last) {
    std::fprintf(f, "    [\n        a lv2:%s, lv2:AudioPort ;\n        lv2:index %u ;\n", input ? "InputPort" : "OutputPort", index);
    std::fprintf(f, "        lv2:symbol \"%s\" ;\n        lv2:name \"%s\"\n    ]%s\n", symbol, name, last ? " ;" : " ,");
}

// Describes every layout as its own plug-in, then the shared project and, if asked, the UI.
// Returns false when the file cannot be opened or closed.
bool writePlugins(const std::string& path, bool withUi, const char* uiBinary) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(kPrefixes, f);
    for (int32_t l = 0; l < kLayoutCount; ++l) {
        const Layout& layout = kLayouts[l];
        std::fprintf(f, "<%s>\n    a lv2:Plugin, doap:Project, lv2:ChorusPlugin ;\n", layout.uri);
        std::fprintf(f, "    doap:name \"%s%s\" ;\n", ENSEMBLIX_PRODUCT_NAME, layout.name);
        std::fprintf(f, "    doap:maintainer [ foaf:name \"%s\" ] ;\n", ENSEMBLIX_VENDOR_NAME);
        std::fprintf(f, "    lv2:project <%s> ;\n", ENSEMBLIX_LV2_URI);
        // These are optional because the adapter runs without them: lacking options it uses its
        // default block size, and lacking urid:map it only refuses to save or restore state.
        std::fprintf(f, "    lv2:optionalFeature lv2:hardRTCapable, urid:map, opts:options, bufsz:boundedBlockLength ;\n");
        std::fprintf(f, "    opts:supportedOption bufsz:maxBlockLength, bufsz:nominalBlockLength ;\n");
        std::fprintf(f, "    lv2:extensionData state:interface ;\n");
        if (withUi) std::fprintf(f, "    ui:ui <%s> ;\n", kUiUri);
        std::fprintf(f, "    lv2:port\n");
        // Never last, since audio ports follow in every layout.
        for (int32_t i = 0; i < kParameterCount; ++i) writeControlPort(f, i, false);
        // Audio indices continue after the controls, inputs before outputs, the order connect
        // decodes. With five parameters, stereo gets inputs 5 and 6 and outputs 7 and 8; mono gets
        // 5 and 6.
        uint32_t port = kFirstAudioPort;
        if (layout.stereoIn) {
            writeAudioPort(f, port++, true, "in_l", "Input L", false);
            writeAudioPort(f, port++, true, "in_r", "Input R", false);
        } else {
            writeAudioPort(f, port++, true, "in", "Input", false);
        }
        if (layout.stereoOut) {
            writeAudioPort(f, port++, false, "out_l", "Output L", false);
            writeAudioPort(f, port++, false, "out_r", "Output R", true);
        } else {
            writeAudioPort(f, port++, false, "out", "Output", true);
        }
        // The full stop closes the statement opened with the layout's URI, so any new property has
        // to go before this one.
        std::fprintf(f, "    rdfs:comment \"An ensemble of voices from one voice: each follows the input's pitch "
                        "with its own vibrato, pitch and timing.\" .\n\n");
    }
    std::fprintf(f, "<%s>\n    a doap:Project ;\n    doap:name \"%s\" ;\n    doap:maintainer [ foaf:name \"%s\" ] .\n",
                 ENSEMBLIX_LV2_URI, ENSEMBLIX_PRODUCT_NAME, ENSEMBLIX_VENDOR_NAME);
    if (withUi) {
        std::fprintf(f, "\n<%s>\n    a ui:X11UI ;\n    lv2:binary <%s> ;\n", kUiUri, uiBinary);
        std::fprintf(f, "    lv2:requiredFeature ui:idleInterface ;\n");
        std::fprintf(f, "    lv2:optionalFeature ui:parent, ui:resize, ui:touch, ui:noUserResize ;\n");
        std::fprintf(f, "    lv2:extensionData ui:idleInterface .\n");
    }
    // Closing flushes buffered text, so a full disk may show up only here.
    return std::fclose(f) == 0;
}

// Writes each factory preset's port values, keyed by port symbol, so symbols must match those in
// the plug-in description.
bool writePresets(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(kPrefixes, f);
    for (const FactoryPreset& p : kFactoryPresets) {
        std::fprintf(f, "<%s>\n    a pset:Preset ;\n    lv2:appliesTo %s ;\n    rdfs:label %s ;\n    rdfs:comment %s ;\n",
                     presetUri(p).c_str(), appliesTo().c_str(), quoted(p.name).c_str(), quoted(p.use).c_str());
        std::fprintf(f, "    lv2:port");
        for (int32_t i = 0; i < kParameterCount; ++i) {
            // Preset values are in port units: the actual voice count for the stepped row, the
            // physical value for the others.
            const double value = kParameterTable[i].steps > 0 ? p.voices : presetPhysical(p, i);
            std::fprintf(f, "%s [\n        lv2:symbol \"%s\" ;\n        pset:value %s\n    ]", i ? " ," : "",
                         kSymbols[i], number(value).c_str());
        }
        std::fprintf(f, " .\n\n");
    }
    return std::fclose(f) == 0;
}

// Writes the index a host reads first to discover the bundle. Each entry gives just enough to
// identify the resource and points to the file with the details, so the names in rdfs:seeAlso must
// match those main writes.
bool writeManifest(const std::string& path, const char* dspBinary, bool withUi, const char* uiBinary) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(kPrefixes, f);
    for (int32_t l = 0; l < kLayoutCount; ++l)
        std::fprintf(f, "<%s>\n    a lv2:Plugin ;\n    lv2:binary <%s> ;\n    rdfs:seeAlso <Ensemblix.ttl> .\n\n",
                     kLayouts[l].uri, dspBinary);
    if (withUi)
        std::fprintf(f, "<%s>\n    a ui:X11UI ;\n    lv2:binary <%s> ;\n    rdfs:seeAlso <Ensemblix.ttl> .\n\n", kUiUri,
                     uiBinary);
    for (const FactoryPreset& p : kFactoryPresets)
        std::fprintf(f, "<%s>\n    a pset:Preset ;\n    lv2:appliesTo %s ;\n    rdfs:seeAlso <presets.ttl> .\n\n",
                     presetUri(p).c_str(), appliesTo().c_str());
    return std::fclose(f) == 0;
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when a file cannot be written and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR DSP_BINARY [UI_BINARY]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool withUi = argc == 4;
    const char* ui = withUi ? argv[3] : "";
    // Evaluation stops at the first failure, leaving files already written in place. The output
    // directory must exist, as fopen does not create it.
    if (!writeManifest(dir + "/manifest.ttl", argv[2], withUi, ui) || !writePlugins(dir + "/Ensemblix.ttl", withUi, ui) ||
        !writePresets(dir + "/presets.ttl")) {
        std::fprintf(stderr, "%s: cannot write the bundle's data in %s\n", argv[0], dir.c_str());
        return 1;
    }
    return 0;
}
