// The layer built-ins' registration with the script engine.
#pragma once

// Registers every layer and layer-element built-in in its fixed order.
void Layer_InitFunctions();
