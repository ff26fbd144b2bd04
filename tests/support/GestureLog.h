// The gesture calls a host received from an editor, as short texts:
// "begin i", "auto i" (or "auto i v" with the values), "end i".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/VstHost.h"

namespace testsupport {

enum class AutomateText {
    WithValue,     // every automation call, with its value to six places
    RunsCollapsed  // the index only, a run of equal calls as one
};

inline std::vector<std::string> gestureLog(const std::vector<vsthost::HostCall>& calls, AutomateText form) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        char text[64];
        if (c.opcode == audioMasterBeginEdit)
            std::snprintf(text, sizeof(text), "begin %d", c.index);
        else if (c.opcode == audioMasterEndEdit)
            std::snprintf(text, sizeof(text), "end %d", c.index);
        else if (c.opcode == audioMasterAutomate && form == AutomateText::WithValue)
            std::snprintf(text, sizeof(text), "auto %d %.6f", c.index, static_cast<double>(c.opt));
        else if (c.opcode == audioMasterAutomate)
            std::snprintf(text, sizeof(text), "auto %d", c.index);
        else
            continue;
        if (form == AutomateText::RunsCollapsed && !out.empty() && out.back() == text) continue;
        out.push_back(text);
    }
    return out;
}

}  // namespace testsupport
