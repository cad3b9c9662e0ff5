// The host of a filter effect: a native struct holding the filter's
// parameter values as members, whose "layer_begin" and "layer_end" members
// run the filter's shader over the pixels of one layer (single-layer mode)
// or of everything drawn into the current target so far (whole-target mode).
#pragma once
#include "Files/Graphics_API/DirectX11/Effects.h"

struct CShader;

class FilterHost : public CScriptObject {
public:
    FilterHost();
    ~FilterHost() override;   // frees the uniform arrays
    void Free(bool keepSmallMap) override;
    void ThreadFree(bool keepSmallMap, GCFreeBatch* batch) override;

    // Around the drawing of a layer, during the ordinary Draw event only.
    void LayerBegin();
    void LayerEnd(int32_t layerId);

    CShader*          shader = nullptr;
    EffectDefinition* definition = nullptr;
    int32_t  capture = -1;        // the single-layer capture surface, -1 none
    int64_t  startTime = -1;      // µs; set by the first "step"
    int64_t  elapsed = 0;         // µs since then
    int32_t  uTime = -1, uPTime = -1, uSurfaceDimensions = -1, uSurfaceTexelSize = -1, uCamOffset = -1,
             uPreMultiplyAlpha = -1;
    int32_t* paramUniforms = nullptr;       // sampler: its stage; else the uniform
    int32_t* dimensionUniforms = nullptr;   // sampler: "<name>Dimensions"; else -1
    int32_t* texelSizeUniforms = nullptr;   // sampler: "<name>TexelSize"; else -1
    float    savedWorld[16] = {};
    float    savedView[16] = {};
    float    captureProjection[16] = {};
};

// Sets up a new host for the shader (may be null) and definition; null when
// the object table could not take it (the host is then freed).
FilterHost* FilterHost_Create(FilterHost* host, CShader* shader, EffectDefinition* definition);
void FilterHost_ResolveUniforms(FilterHost* host);
// The filter host a value or object is, else null.
FilterHost* FilterHost_FromObject(CScriptObject* object);
