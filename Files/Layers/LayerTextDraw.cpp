// Room text elements: the element's block of text, placed through the world
// matrix by its origin anchor, scales, angle and position (plus the layer's
// offsets, as every element of the layer).
#include "Files/Layers/LayerState.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"

namespace {

Matrix Translation(float x, float y)
{
    Matrix m;
    Matrix_Identity(&m);
    m.m[12] = x;
    m.m[13] = y;
    return m;
}

Matrix Scaling(float x, float y)
{
    Matrix m;
    Matrix_Identity(&m);
    m.m[0] = x;
    m.m[5] = y;
    return m;
}

} // namespace

void TextElement_Draw(const CLayer* layer, const CLayerTextElement* t)
{
    if (!t->text) return;
    const int32_t frameWidth = Text_WholePixels(t->frameWidth), frameHeight = Text_WholePixels(t->frameHeight);
    // Anchors 1..8 add halves of the block's size to the origin: columns
    // left, centre, right; rows top, middle, bottom.
    float xOrigin = t->xOrigin, yOrigin = t->yOrigin;
    if (t->origin >= 1 && t->origin <= 8) {
        float w = float(frameWidth), h = float(frameHeight);
        if (!t->wrap) Text_MeasureWithFont(t->text, t->fontIndex, t->charSpacing, t->lineSpacing, t->paragraphSpacing, w, h);
        xOrigin += float(t->origin % 3) * w * 0.5f;
        yOrigin += float(t->origin / 3) * h * 0.5f;
    }
    const float x = t->x + layer->x, y = t->y + layer->y;
    Matrix element;
    Matrix_Identity(&element);
    bool placed = false;
    auto then = [&](const Matrix& next) {
        Matrix product;
        Matrix_Multiply(&product, &element, &next);
        element = product;
        placed = true;
    };
    if (xOrigin != 0 || yOrigin != 0) then(Translation(-xOrigin, -yOrigin));
    if (t->xScale != 1 || t->yScale != 1) then(Scaling(t->xScale, t->yScale));
    if (t->angle != 0) {
        Matrix turn;
        Matrix_RotationZ(&turn, t->angle);
        then(turn);
    }
    if (x != 0 || y != 0) then(Translation(x, y));
    const Matrix world = Graphics_GetMatrix(kMatrixWorld);
    if (placed) {
        Matrix combined;
        Matrix_Multiply(&combined, &element, &world);
        Graphics_SetMatrix(kMatrixWorld, combined.m);
    }
    TextBlockStyle style;
    style.frameWidth = frameWidth;
    style.frameHeight = frameHeight;
    style.alignment = t->alignment;
    style.wrap = t->wrap;
    style.breakLongWords = t->wrapMode != 0;
    style.charSpacing = t->charSpacing;
    style.lineSpacing = t->lineSpacing;
    style.paragraphSpacing = t->paragraphSpacing;
    Text_DrawBlock(t->text, t->fontIndex, t->colour, t->alpha, style, false);
    if (placed) Graphics_SetMatrix(kMatrixWorld, world.m);
}
