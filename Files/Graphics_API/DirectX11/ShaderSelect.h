// Choosing the shader that draws: shader_set and the layers' shaders.
#pragma once
#include <cstdint>

// shader_set: selects the shader at index (-1 the default one) and makes
// it current when it is not; an index outside the table raises "Illegal
// shader handle".
void Shader_Select(int32_t index);
// The shader shader_set selected (null: none).
struct CShader* Shader_Selected();
