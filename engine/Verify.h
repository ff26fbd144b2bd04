#pragma once

// Precondition check of the filter design and the editor layout: throws the
// integer 0 when the condition does not hold. Callers at the module boundary
// catch it; it never reaches a host.
inline void verify(bool condition) {
    if (!condition) throw 0;
}
