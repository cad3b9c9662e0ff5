// The layer built-ins' registration with the script engine.
#pragma once

// Registers every layer and layer-element built-in in its fixed order (the
// layer structure's registration), then gives the drawing's few their
// bodies.
void Layer_InitFunctions();
