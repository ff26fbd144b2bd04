#pragma once

/* Drives an editor without a window system: a host (the tests, the snapshot
   tool) asks the effect for it with the vendor-specific opcode and index
   kOffscreenEditorSelector, pointer to this record; the effect fills it and
   opens its windows offscreen from then on. The functions act on the open
   window (nothing while closed) and must be called on the host's editor
   thread, like effEditIdle. A C record, so it crosses the module boundary. */

#include <stdint.h>

#define ENSEMBLIX_OFFSCREEN_VERSION 1

/* 'Offs' */
#define kOffscreenEditorSelector 0x4F666673

struct OffscreenEditorAccess {
    int32_t version; /* set by the host; the module answers 0 for a version it does not know */
    void* context;
    void (*mouseDown)(void* context, int32_t x, int32_t y, int32_t buttons);
    void (*mouseMoved)(void* context, int32_t x, int32_t y, int32_t buttons);
    void (*mouseUp)(void* context, int32_t x, int32_t y, int32_t buttons);
    void (*keyDown)(void* context, int32_t key);
    void (*wheel)(void* context, int32_t x, int32_t y, float notches, int32_t buttons);
    /* The window's pixels, 0x00RRGGBB rows top to bottom; null while closed. */
    const uint32_t* (*pixels)(void* context, int32_t* width, int32_t* height);
};
