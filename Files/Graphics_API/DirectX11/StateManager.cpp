// The render-state manager: 38 render states and 10 sampler states for each
// of 8 stages, recorded with dirty bits and applied to the state cache when
// the batch flushes; and the GPU state stack of 32 entries.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"

#include <cstring>

namespace {
// Records the render and sampler states asked for and sends only the real changes on to the state
// cache. Each state has a wanted value and a last applied value; setters compare the two and keep
// a dirty bit, and Flush walks the bits, forwards the values and updates the applied copy. The
// push and pop functions save and bring back the wanted values through the same setters, so an
// undone change costs nothing at the next flush.
constexpr int kRenderStates = 38;
// Eight stages of ten states in one flat array, indexed by stage * 10 + state; stage 2, state 3 is
// entry 23.
constexpr int kSamplerStates = 80;

struct StackEntry {
    int32_t render[kRenderStates];
    int32_t sampler[kSamplerStates];
    // Plain pointers, not owned. ForgetTexture has to clear them when a texture goes away, or a
    // later pop could bind a dead one.
    GPUTexture* textures[8];
};

struct ManagerState {
    uint64_t renderDirty = 0;
    // Eighty flags need two words: entry 70 is bit 6 of the second.
    uint64_t samplerDirty[2] = {0, 0};
    uint64_t summary = 0;
    // The applied arrays hold what the cache was last given, the plain ones what the game last
    // asked for.
    int32_t appliedRender[kRenderStates] = {};
    int32_t appliedSampler[kSamplerStates] = {};
    int32_t render[kRenderStates] = {};
    int32_t sampler[kSamplerStates] = {};
    GPUTexture* textures[8] = {};
    StackEntry stack[32] = {};
    int depth = 0;
};
ManagerState s_m;

int32_t floatBits(float f)
{
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Defaults of the render states; ids 0, 36 and 37 are not reset.
int32_t renderDefault(int id)
{
    switch (id) {
    case 2: return 3;
    case 3: return 2;
    case 4: return 1;
    case 6: return 5;
    case 7: return 6;
    case 9: return 4;
    case 11: return 5;
    case 12: return 1;
    case 16: return 1;
    case 17: return floatBits(0.0f);
    case 18: return floatBits(1.0f);
    case 23: return 3;
    case 24: return 15;
    case 26: case 27: case 28: return 1;
    case 29: return 8;
    case 31: case 32: return int32_t(0xFFFFFFFF);
    case 34: return 5;
    case 35: return 6;
    default: return 0;
    }
}
// Repeats for each stage. States 5, 6 and 7 are floats stored by bit pattern, so they go through
// floatBits.
int32_t samplerDefault(int state)
{
    switch (state) {
    case 0: case 1: case 2: case 3: case 4: return 1;
    case 5: return floatBits(0.0f);
    case 6: return floatBits(16.0f);
    case 7: return floatBits(0.0f);
    case 8: return 16;
    case 9: return 2;
    default: return 0;
    }
}

// Folds both dirty sets into one word so that Pending needs a single read. Sampler changes share
// bit 0 with render state 0, so the word tells whether something is pending, not exactly what.
void updateSummary()
{
    s_m.summary = s_m.renderDirty | ((s_m.samplerDirty[0] | s_m.samplerDirty[1]) ? 1u : 0u);
}
} // namespace

float RenderState_AsFloat(int32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void RenderStateManager::SetRenderState(int id, int32_t value)
{
    // An unchanged value leaves early, without touching the dirty bits.
    if (id < 0 || id >= kRenderStates || s_m.render[id] == value) return;
    // Dirty means different from the applied value, not merely touched. With 5 applied, setting 6
    // raises the bit and setting 5 again before a flush clears it.
    if (value != s_m.appliedRender[id]) s_m.renderDirty |= uint64_t(1) << id;
    else s_m.renderDirty &= ~(uint64_t(1) << id);
    s_m.render[id] = value;
    updateSummary();
}

void RenderStateManager::SetSamplerState(int stage, int state, int32_t value)
{
    if (stage < 0 || stage > 7 || state < 0 || state > 9) return;
    const int i = stage * 10 + state;
    if (s_m.sampler[i] == value) return;
    if (value != s_m.appliedSampler[i]) s_m.samplerDirty[i / 64] |= uint64_t(1) << (i % 64);
    else s_m.samplerDirty[i / 64] &= ~(uint64_t(1) << (i % 64));
    s_m.sampler[i] = value;
    updateSummary();
}

int32_t RenderStateManager::GetRenderState(int id) { return id >= 0 && id < kRenderStates ? s_m.render[id] : 0; }
int32_t RenderStateManager::GetSamplerState(int stage, int state)
{
    return stage >= 0 && stage < 8 && state >= 0 && state < 10 ? s_m.sampler[stage * 10 + state] : 0;
}
uint64_t RenderStateManager::Pending() { return s_m.summary; }
void RenderStateManager::BindStageTexture(int stage, GPUTexture* texture, bool forced)
{
    if (stage < 0 || stage > 7) return;
    // Remembered besides being bound, because Flush marks samplers only for stages with a texture
    // and the state stack saves these pointers.
    s_m.textures[stage] = texture;
    Graphics_SetTexture(stage, texture, forced);
}

void RenderStateManager::Flush()
{
    if (s_m.renderDirty) {
        for (int id = 0; id < kRenderStates; ++id)
            if (s_m.renderDirty & (uint64_t(1) << id)) {
                RenderStateCache_Apply(id, s_m.render[id]);
                s_m.appliedRender[id] = s_m.render[id];
            }
        s_m.renderDirty = 0;
    }
    if (s_m.samplerDirty[0] | s_m.samplerDirty[1]) {
        for (int i = 0; i < kSamplerStates; ++i) {
            if (!(s_m.samplerDirty[i / 64] & (uint64_t(1) << (i % 64)))) continue;
            const int stage = i / 10, state = i % 10;
            // State 9 is recorded and saved like the others, but the cache has no use for it, so
            // it is not forwarded.
            if (state < 9) {
                RenderStateCache_SetSampler(stage, state, s_m.sampler[i]);
                // The value reaches the cache in either case; the sampler rebuild is requested
                // only when the stage has a texture.
                if (s_m.textures[stage]) RenderStateCache_MarkDirty(0x10u << stage);
            }
            s_m.appliedSampler[i] = s_m.sampler[i];
        }
        s_m.samplerDirty[0] = s_m.samplerDirty[1] = 0;
    }
    s_m.summary = 0;
}

void RenderStateManager::ResetDefaults()
{
    for (int id = 0; id < kRenderStates; ++id) {
        // These three have no default here, so they go back to the last applied value, which drops
        // a change not yet flushed.
        if (id == 0 || id == 36 || id == 37) s_m.render[id] = s_m.appliedRender[id];
        else s_m.render[id] = s_m.appliedRender[id] = renderDefault(id);
    }
    for (int i = 0; i < kSamplerStates; ++i) s_m.sampler[i] = s_m.appliedSampler[i] = samplerDefault(i % 10);
    // Needed because the applied copy was overwritten without telling the cache. Wanted and
    // applied now agree, so without the marks the defaults would not be sent.
    MarkAllDirty();
}

void RenderStateManager::MarkAllDirty()
{
    // Shifting right by 64 - 38 = 26 leaves 38 ones, one per render state. For the samplers the
    // first word is full and the second keeps 128 - 80 = 48 fewer, that is 16 ones, for 80 in
    // total.
    s_m.renderDirty = ~uint64_t(0) >> (64 - kRenderStates);
    s_m.samplerDirty[0] = ~uint64_t(0);
    s_m.samplerDirty[1] = ~uint64_t(0) >> (128 - kSamplerStates);
    s_m.summary = ~uint64_t(0);
}

// Changes the mag and min filters (states 0 and 1) and leaves the mip filter as it is.
void RenderStateManager::SetTexFilterAll(bool linear)
{
    for (int stage = 0; stage < 8; ++stage) {
        SetSamplerState(stage, 0, linear ? 1 : 0);
        SetSamplerState(stage, 1, linear ? 1 : 0);
    }
}

void RenderStateManager::ForgetTexture(GPUTexture* texture)
{
    if (!texture) return;
    for (GPUTexture*& t : s_m.textures)
        if (t == texture) t = nullptr;
    // Saved levels hold the pointer too, so those in use are searched as well as the current
    // bindings.
    for (int level = 0; level < s_m.depth; ++level)
        for (GPUTexture*& t : s_m.stack[level].textures)
            if (t == texture) t = nullptr;
}

void GpuState_Push()
{
    // The depth stops at 31, which keeps this index inside the 32 entries.
    StackEntry& e = s_m.stack[s_m.depth];
    std::memcpy(e.render, s_m.render, sizeof e.render);
    std::memcpy(e.sampler, s_m.sampler, sizeof e.sampler);
    std::memcpy(e.textures, s_m.textures, sizeof e.textures);
    if (s_m.depth > 30) DebugConsole.Output("GPU state stack has run out of space\n");
    else ++s_m.depth;
}

// Reads the value saved by the latest push without popping. An empty stack or an id out of range
// gives 0, which can also be a real value.
int32_t RenderStateManager::PeekPrevState(int id)
{
    if (s_m.depth < 1) {
        DebugConsole.Output("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    return id >= 0 && id < kRenderStates ? s_m.stack[s_m.depth - 1].render[id] : 0;
}

void GpuState_Pop(bool rebindTextures)
{
    if (s_m.depth < 1) DebugConsole.Output("Attempting to drop below bottom of GPU state stack\n");
    else --s_m.depth;
    const StackEntry& e = s_m.stack[s_m.depth];
    // Restoring through the setters marks only what differs from the applied values, so a push and
    // pop with no change between them leaves nothing to flush.
    for (int id = 0; id < kRenderStates; ++id) RenderStateManager::SetRenderState(id, e.render[id]);
    for (int i = 0; i < kSamplerStates; ++i) RenderStateManager::SetSamplerState(i / 10, i % 10, e.sampler[i]);
    // Without this flag the saved textures are ignored and the stages keep their present ones.
    // With it, the batch is flushed first so that queued drawing does not pick up the restored
    // textures.
    if (rebindTextures) {
        Graphics_FlushBatch();
        for (int stage = 0; stage < 8; ++stage) RenderStateManager::BindStageTexture(stage, e.textures[stage], false);
    }
}

