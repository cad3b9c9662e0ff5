// The value printer's set of containers being walked (arrays, structs, data
// structures, by address). Other walkers share it, so a cycle that passes
// through both the printer and them still ends.
#pragma once

bool VisitedSet_Contains(const void* p);
void VisitedSet_Insert(const void* p);
void VisitedSet_Remove(const void* p);
