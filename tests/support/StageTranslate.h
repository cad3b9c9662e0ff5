// Translating one stage of a game shader the way the program does: as half
// of a program (ShaderTranslate_CompileProgram), the other half a known good
// shader, so what is learnt of the stage is what a game's load would learn.
#pragma once
#include "Platform/GPU/ShaderTranslate.h"
#include "tests/support/DxbcAssembler.h"

#include <utility>
#include <vector>

// Translates `size` bytes at `code` as the given stage (SHADER_STAGE_VERTEX
// beside the colour pixel stage, SHADER_STAGE_PIXEL beside the matrix vertex
// stage). False when the stage is refused; `out` holds that stage's result
// and its messages either way.
inline bool StageTranslate(int stage, const void* code, size_t size, ShaderTranslation* out)
{
    static const std::vector<uint8_t> vertex = Dxbc_AssembleOrDie(kDxbcMatrixVS), pixel = Dxbc_AssembleOrDie(kDxbcColourPS);
    ShaderTranslation both[2];
    const bool asVertex = stage == SHADER_STAGE_VERTEX;
    const int refused = asVertex ? ShaderTranslate_CompileProgram(code, size, pixel.data(), pixel.size(), both)
                                 : ShaderTranslate_CompileProgram(vertex.data(), vertex.size(), code, size, both);
    *out = std::move(both[asVertex ? 0 : 1]);
    return refused == -1;
}
