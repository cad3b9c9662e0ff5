// The table of debugging tools the host chose, and the one that stands for
// no tools at all.
#include "Files/Debug/DebugTools.h"

namespace {
bool never() { return false; }
void nothing() {}
void noNotice(uint16_t, const char*) {}
void noStart(const char*, int) {}
void noSection(int) {}
bool noHold(const char*) { return false; }
void noTiming(uint32_t, const char*) {}
void noViews(uint32_t) {}

const DebugTools s_none = {never, noStart, never, noSection, nothing, nothing, nothing, nothing, never, noNotice, noHold, nothing, noTiming, nothing, noViews};
const DebugTools* s_selected = &s_none;
} // namespace

const DebugTools* DebugTools_None() { return &s_none; }

void DebugTools_Select(const DebugTools* tools) { s_selected = tools ? tools : &s_none; }

const DebugTools& DebugTools_Selected() { return *s_selected; }

