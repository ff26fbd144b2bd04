// The gesture calls a host received from an editor, as short texts:
// "begin i", "auto i" (or "auto i v" with the values), "end i".
#pragma once

#include <cstdio>
#include <map>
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

// What is wrong with the brackets of `calls` from `from` on: an end without
// a begin, a begin left without its end, or an automation call after
// `silentAfter` (a call index; the editor was closed there, and the host
// hears only the ends of open gestures from then on). "" when all is well.
inline std::string gestureFault(const std::vector<vsthost::HostCall>& calls, size_t from = 0,
                                size_t silentAfter = static_cast<size_t>(-1)) {
    std::map<VstInt32, int> open;
    for (size_t i = from; i < calls.size(); ++i) {
        const vsthost::HostCall& c = calls[i];
        char text[96] = "";
        if (c.opcode == audioMasterBeginEdit) {
            if (i > silentAfter) std::snprintf(text, sizeof(text), "begin %d after the close", c.index);
            ++open[c.index];
        } else if (c.opcode == audioMasterEndEdit) {
            if (open[c.index] == 0) std::snprintf(text, sizeof(text), "end %d without a begin", c.index);
            --open[c.index];
        } else if (c.opcode == audioMasterAutomate && i > silentAfter) {
            std::snprintf(text, sizeof(text), "auto %d after the close", c.index);
        }
        if (*text) return text;
    }
    for (const auto& o : open)
        if (o.second > 0) return "begin " + std::to_string(o.first) + " without an end";
    return "";
}

}  // namespace testsupport
