#version 450
// The built-in vertex shaders, one source: COLOUR (position and colour),
// TEXTURED (adds texture coordinates), NORMAL (the 36-byte format, its normal
// ignored) and LIT (the 36-byte format with vertex lighting).
//
// Constant buffers are laid out as the device code writes them: every block
// packs like the game's shader constant buffers (scalars four bytes apart),
// matrices row by row and applied to row vectors (p x M).
layout(set = 0, binding = 0, row_major) uniform ModelViewProjectionConstantBuffer {
    mat4 worldmat;
    mat4 worldviewmat;
    mat4 worldviewprojmat;
};
layout(set = 0, binding = 1) uniform VertexMaterialConstantBuffer {
    uint lightingenable;
    uint vfogenable;
    float fogstart;
    float rcpfogrange;
};
#ifdef LIT
struct Light {
    vec3 posdir;
    float range;
    vec4 diffusecol;
};
layout(set = 0, binding = 2) uniform LightingConstantBuffer {
    vec4 ambientcol;
    Light m_dirlights[8];
    Light m_pointlights[8];
};
#endif
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec4 inColour;
layout(location = 0) out vec4 outColour;
layout(location = 1) out float outFog;
#ifndef COLOUR
layout(location = 2) in vec2 inTexcoord;
layout(location = 2) out vec2 outTexcoord;
#endif
#if defined(NORMAL) || defined(LIT)
layout(location = 3) in vec3 inNormal;
#endif
void main()
{
    vec4 p = vec4(inPosition, 1.0);
    gl_Position = p * worldviewprojmat;
    gl_PointSize = 1.0;
#ifndef COLOUR
    outTexcoord = inTexcoord;
#endif
    outFog = vfogenable != 0u ? ((p * worldviewmat).z - fogstart) * rcpfogrange : 0.0;
    outColour = inColour;
#ifdef LIT
    if (lightingenable != 0u) {
        vec3 n = normalize((vec4(inNormal, 0.0) * worldmat).xyz);
        vec3 wp = (p * worldmat).xyz;
        vec3 diffuse = vec3(0.0);
        for (int i = 0; i < 8; ++i)
            diffuse += max(-dot(n, m_dirlights[i].posdir), 0.0) * m_dirlights[i].diffusecol.rgb;
        for (int i = 0; i < 8; ++i) {
            vec3 d = wp - m_pointlights[i].posdir;
            float len = length(d);
            if (len < m_pointlights[i].range)
                diffuse += max(-dot(n, d / len), 0.0) * m_pointlights[i].diffusecol.rgb;
        }
        outColour = vec4(min(diffuse * inColour.rgb + ambientcol.rgb, vec3(1.0)), inColour.a);
    }
#endif
}
