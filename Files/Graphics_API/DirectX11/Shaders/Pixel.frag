#version 450
// Pixel material (slot b0 of the pixel stage): fogenable at byte 0, the fog
// colour's three floats at bytes 4..15, alphatestenable at 16, alpharef at 20.
// Built PLAIN, the shader leaves out the alpha test and the fog: the draws
// with both off (most of them) take it, and a software rasteriser can fill
// its pixels without the discard and the branches.
layout(set = 0, binding = 6) uniform PixelMaterialConstantBuffer {
    uint fogenable;
    float fogcol_r, fogcol_g, fogcol_b;
    uint alphatestenable;
    float alpharef;
    vec2 pad;
};
#ifdef TEXTURED
layout(set = 0, binding = 12) uniform texture2D simpleTexture;
layout(set = 0, binding = 20) uniform sampler simpleSampler;
layout(location = 2) in vec2 inTexcoord;
#endif
layout(location = 0) in vec4 inColour;
#ifndef PLAIN
layout(location = 1) in float inFog;
#endif
layout(location = 0) out vec4 outColour;
void main()
{
    vec4 c = inColour;
#ifdef TEXTURED
    c *= texture(sampler2D(simpleTexture, simpleSampler), inTexcoord);
#endif
#ifndef PLAIN
    if (alphatestenable != 0u && alpharef >= c.a) discard;
    if (fogenable != 0u) c.rgb = mix(c.rgb, vec3(fogcol_r, fogcol_g, fogcol_b), clamp(inFog, 0.0, 1.0));
#endif
    outColour = c;
}
