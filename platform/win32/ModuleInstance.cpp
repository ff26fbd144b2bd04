/*
 * Provides the storage behind the header's extern declaration, constant-initialised before any
 * dynamic initialiser runs.
 */
#include "platform/win32/ModuleInstance.h"

void* hInstance = nullptr;
