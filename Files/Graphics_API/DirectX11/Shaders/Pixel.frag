#version 450
// Pixel material (slot b0 of the pixel stage): fogenable at byte 0, the fog
// colour's three floats at bytes 4..15, alphatestenable at 16, alpharef at 20.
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
layout(location = 1) in float inFog;
layout(location = 0) out vec4 outColour;
void main()
{
    vec4 c = inColour;
#ifdef TEXTURED
    c *= texture(sampler2D(simpleTexture, simpleSampler), inTexcoord);
#endif
    if (alphatestenable != 0u && alpharef >= c.a) discard;
    if (fogenable != 0u) c.rgb = mix(c.rgb, vec3(fogcol_r, fogcol_g, fogcol_b), clamp(inFog, 0.0, 1.0));
    outColour = c;
}
