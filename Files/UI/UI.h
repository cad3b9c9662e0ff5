// The UI module's public header: flex-panel nodes that scripts build, style,
// walk, measure and lay out with the flexpanel_* built-ins, over the
// module's own flex-box layout library; and the UI layers of the game
// file's UILR chunk, trees of those nodes.
#pragma once
#include "Files/Host/Host.h"

// Registers the 70 flexpanel_* built-ins; the first registration of the
// Misc group.
void FlexPanel_InitFunctions();

// The module's record: the layout configuration and the UILR chunk reader
// at init, the game file's UI layers built at the game's start and freed at
// its end.
const ModuleRecord& UI_Module();
