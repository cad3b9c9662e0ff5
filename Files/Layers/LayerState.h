// The layer drawing's own declarations, shared by its source files.
#pragma once
#include "Files/Layers/Layers.h"
#include "Files/World/World.h"

// A view rectangle that culls nothing.
constexpr float kEverything[4] = {-3.4e38f, -3.4e38f, 3.4e38f, 3.4e38f};

// The view rectangle of the draw event pass running (what scripts draw is
// culled by it); everything outside the passes.
const float* LayerDraw_PassView();
// The draw depth a script's tilemap and layer drawing uses when
// layer_force_draw_depth is on: true with the forced depth out.
bool LayerDraw_ForcedDepth(float* depth);
// layer_force_draw_depth: forcing on or off, and the depth (already
// limited to -16000 .. 16000).
void  LayerDraw_SetForceDepth(bool force);
void  LayerDraw_SetForcedDepth(float depth);
float LayerDraw_ForcedDepthValue();
// The drawing's own state back to its start (the module's shutdown).
void  LayerDraw_Reset();

// Element drawers of the layer walk, in room coordinates over the view
// rectangle (left, top, right, bottom). A tilemap drawn without a layer
// is placed at (x, y, depth); on a layer, at the layer's offsets plus its
// own, at the current draw depth; its tiles are tinted by colour (alpha in
// the top byte).
void TilemapElement_Draw(const float view[4], const CLayer* layer, CLayerTilemapElement* tilemap, float x, float y, float depth,
                         uint32_t colour = 0xFFFFFFFF);
void TileElement_Draw(const float view[4], const CLayer* layer, const CLayerTileElement* tile);
void TextElement_Draw(const CLayer* layer, const CLayerTextElement* text);
void BackgroundElement_Draw(const float view[4], const CLayer* layer, const CLayerBackgroundElement* background);
void SpriteElement_Draw(const CLayer* layer, const CLayerSpriteElement* sprite);

// Adds the drawing's side (step and draw) of the layers' own element kinds
// to the element-kind table.
void LayerElementKinds_AddDrawing();
