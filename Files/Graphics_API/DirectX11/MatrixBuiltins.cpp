// Matrix_InitFunctions: the registration of the GPU state, matrix and light
// built-ins, and the start values they rely on.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Script/Script.h"

void Matrix_InitFunctions()
{
    GpuState_AddFunctions();
    // Opaque white until the game's own default draw colour replaces it.
    Draw_State().colour = 0xFFFFFFFF;
}
