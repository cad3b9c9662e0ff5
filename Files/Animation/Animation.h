// Skeletal animation: skeleton sprites (kind 2) read from the game file,
// each instance's pose and animation tracks driven by its image_index, and
// the skeleton built-ins. The module sits above the sprites and the world:
// its start registers the sprites' skeleton table and the instances'
// skeleton hooks.
#pragma once
#include "Files/Host/Host.h"

const ModuleRecord& Animation_Module();
// The skeleton built-ins, registered in the graphics group.
void Skeleton_InitFunctions();
