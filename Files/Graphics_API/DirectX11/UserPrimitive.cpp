// Primitives built by scripts vertex by vertex: one buffer of at most 1001
// vertices of the 24-byte format, submitted to the vertex batch as one kind
// (1 points, 2 lines, 3 line strip, 4 triangles, 5 triangle strip, 6 fan).
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"

#include <cstring>

namespace {
constexpr int kMaxVertices = 1001;

struct UserPrimitive {
    int kind = 0;
    int count = 0;
    int texture = -1;              // texture-table index, -1 none
    bool mapped = false;           // coordinates map into a texture-page entry
    PrimitiveTextureMap map{};
    TexturedVertex vertices[kMaxVertices];
};
UserPrimitive s_u;

// The primitives of the kind that count vertices make (0 for an unknown kind).
int primitivesOf(int kind, int count)
{
    switch (kind) {
    case 1: return count;
    case 2: return count / 2;
    case 3: return count - 1;
    case 4: return count / 3;
    case 5:
    case 6: return count - 2;
    default: return 0;
    }
}
} // namespace

void Draw_PrimitiveBegin(int kind, int textureIndex, const PrimitiveTextureMap* map)
{
    s_u.kind = kind;
    s_u.count = 0;
    s_u.texture = textureIndex;
    s_u.mapped = map != nullptr && map->textureWidth > 0 && map->textureHeight > 0;
    s_u.map = s_u.mapped ? *map : PrimitiveTextureMap{};
}

void Draw_PrimitiveVertex(float x, float y, float u, float v, uint32_t colour)
{
    if (s_u.count >= kMaxVertices) return;
    if (s_u.mapped) {
        u = (s_u.map.width * u + s_u.map.x) / s_u.map.textureWidth;
        v = (s_u.map.height * v + s_u.map.y) / s_u.map.textureHeight;
    }
    // The primitive offset is not added: the vertices are where the script put them.
    s_u.vertices[s_u.count++] = {u, v, colour, x, y, Draw_State().depth};
}

int Draw_PrimitiveVertexCount() { return s_u.count; }

void Draw_PrimitiveEnd()
{
    const int primitives = primitivesOf(s_u.kind, s_u.count);
    if (primitives <= 0) return;
    // A list takes only the vertices of whole primitives: a stray vertex left
    // in the batch would pair with the next draw of the same kind and shift
    // every primitive after it.
    int count = s_u.count;
    if (s_u.kind == 2) count = 2 * primitives;
    else if (s_u.kind == 4) count = 3 * primitives;
    GPUTexture* texture = s_u.texture >= 0 ? Texture_Get(s_u.texture) : Graphics_WhiteTexture();
    if (!texture) texture = Graphics_WhiteTexture();
    void* to = Graphics_AllocVerts(s_u.kind, texture, 24, count);
    if (to) std::memcpy(to, s_u.vertices, sizeof(TexturedVertex) * size_t(count));
    // The buffer stays as it is; the next begin starts afresh.
}
