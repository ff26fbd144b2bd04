#pragma once

// What an editor asks of the plug-in and tells it, in any format: each
// format adapter implements it (for VST 2.4 our AudioEffect does, over the
// effect; for VST 3 the controller). Parameters by index, values normalized.
//
// Threads: the editor calls these on the host's editor thread. The plug-in's
// notifications the other way (a value changed, the output's channels
// changed) may come on any thread; the editor marks them and shows them at
// its next idle.

#include <cstdint>

class ParameterBridge {
public:
    // The parameter's current value, its text (at most 8 characters and a
    // terminator) and its default.
    virtual float getParameter(int32_t index) = 0;
    virtual void getParameterDisplay(int32_t index, char* text) = 0;
    virtual float getParameterDefault(int32_t index) = 0;
    // A gesture: begin, any number of values, end (a click: all three).
    virtual bool beginEdit(int32_t index) = 0;
    virtual void setParameterAutomated(int32_t index, float value) = 0;
    virtual bool endEdit(int32_t index) = 0;
    // Whether the output is stereo (the spread has no meaning in mono).
    virtual bool isStereoOutput() const = 0;

protected:
    ~ParameterBridge() = default;
};
