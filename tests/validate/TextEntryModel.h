#pragma once

// What text entry must do, independently of the module: read one number as
// "%f" does (the C library's strtod in the "C" locale: leading white space,
// sign, decimal or hexadecimal form, inf; stopping at the first character
// that does not fit), rounded to float, keep the value when nothing is read
// or the number is not a number, and clamp to the parameter's range.

#include <cmath>
#include <cstdlib>
#include <string>

namespace validate {

struct TextEntryModel {
    // Physical values of parameters 1 to 4, as after construction.
    float value[5] = {0, 30, 30, 100, 100};

    static float lower(int index) { return index == 3 ? 20.0f : (index == 4 ? 0.0f : 10.0f); }
    static float upper(int index) { return index == 3 ? 200.0f : 100.0f; }

    // The effect's answer for the text; updates the model like the effect.
    bool enter(int index, const char* text) {
        if (index < 1 || index > 4) return false;
        if (text) {
            char* end = nullptr;
            const double read = std::strtod(text, &end);
            if (end != text && !std::isnan(read)) value[index] = static_cast<float>(read);
        }
        float& v = value[index];
        v = v < lower(index) ? lower(index) : (v > upper(index) ? upper(index) : v);
        return true;
    }
};

}  // namespace validate
