// The graphics fixture with a game shader program built from two records:
// use() compiles the pair, makes it current and gives u_matrix the identity.
#pragma once
#include "tests/Graphics_API/DirectX11/GraphicsFixture.h"
#include "Files/Graphics_API/DirectX11/ShaderProgram.h"
#include "Platform/MemoryManager.h"
#include "tests/support/ShaderRecordWriter.h"

#include <vector>

class GameShaderFixture : public GraphicsFixture {
protected:
    CShader shader;
    void TearDown() override
    {
        Shader_SetCurrent(nullptr);
        GraphicsFixture::TearDown();
        ShaderM_FreeAll();
        MemoryManager_Free(shader.errorText);
    }
    void use(const ShaderRecordSpec& vs, const ShaderRecordSpec& ps)
    {
        const std::vector<uint8_t> v = ShaderRecord_Write(vs), p = ShaderRecord_Write(ps);
        ASSERT_TRUE(Shader_Compile(&shader, v.data(), v.size(), p.data(), p.size()))
            << (shader.errorText ? shader.errorText : "");
        Shader_SetCurrent(&shader);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        ASSERT_TRUE(Shader_SetUniformMatrix(Shader_GetUniform(&shader, "u_matrix"), 1, identity));
    }
};
