// The table of debugging tools the host chose, and the one that stands for
// no tools at all.
#include "Files/Debug/DebugTools.h"

namespace {
bool never() { return false; }
void nothing() {}
void noNotice(uint16_t, const char*) {}
void noTiming(uint32_t, const char*) {}
void noViews(uint32_t) {}

const DebugTools s_none = {never, nothing, nothing, nothing, never, noNotice, nothing, noTiming, nothing, noViews};
const DebugTools* s_selected = &s_none;
} // namespace

const DebugTools* DebugTools_None() { return &s_none; }

void DebugTools_Select(const DebugTools* tools) { s_selected = tools ? tools : &s_none; }

const DebugTools& DebugTools_Selected() { return *s_selected; }

