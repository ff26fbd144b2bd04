// libFuzzer target: text entry. The first byte picks the parameter, the rest
// is the text; the effect must read it as "%f" does (the model), keep its
// display a short terminated text, and leave the buffer alone.

#include <cstring>
#include <string>

#include "tests/validate/HostileCalls.h"
#include "tests/validate/TextEntryModel.h"
#include "tests/validate/fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static auto plugin = fuzzhost::create();
    static validate::TextEntryModel model;
    if (size == 0) return 0;
    const int index = static_cast<int>(bytes[0] % 8) - 1;  // -1 to 6
    std::string text(reinterpret_cast<const char*>(bytes + 1), size - 1);
    text = text.substr(0, text.find('\0'));  // a host hands over a C string

    validate::HostileArgs args;
    args.opcode = effString2Parameter;
    args.index = index;
    args.variant = 1;
    args.text = text;
    VstIntPtr answer = 0;
    std::string fault = validate::hostileCall(*plugin, args, answer);
    if (!fault.empty()) fuzzhost::fault("string2parameter " + fault);
    const bool expected = model.enter(index, text.c_str());
    if ((answer != 0) != expected) fuzzhost::fault("string2parameter answered otherwise than expected");
    for (int j = 1; j <= 4; ++j) {
        const float want = static_cast<float>(validate::toNormalized(j, model.value[j]));
        const float got = plugin->getParameter(j);
        if (std::memcmp(&want, &got, sizeof want) != 0)
            fuzzhost::fault("text \"" + text.substr(0, 60) + "\" read otherwise than %f reads it");
    }
    args.opcode = effGetParamDisplay;
    args.variant = 0;
    fault = validate::hostileCall(*plugin, args, answer);
    if (!fault.empty()) fuzzhost::fault("display " + fault);
    return 0;
}
