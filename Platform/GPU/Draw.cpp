// Targets, dynamic rendering, constants and textures, clears, and draws with
// pipelines cached by their whole fixed-function state.
#include "Platform/GPU/Internal.h"

#include <algorithm>
#include <cmath>

namespace {
// Maps the numeric blend codes of GpuBlendState to Vulkan factors. Codes without a case, 0 and 1
// among them, give ZERO. The two constant-colour factors work against the blend constants that
// prepareDraw sets to zero, so code 14 scales by 0 and code 15 by 1.
VkBlendFactor blendFactor(uint8_t v)
{
    switch (v) {
    case 2: return VK_BLEND_FACTOR_ONE;
    case 3: return VK_BLEND_FACTOR_SRC_COLOR;
    case 4: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case 5: return VK_BLEND_FACTOR_SRC_ALPHA;
    case 6: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case 7: return VK_BLEND_FACTOR_DST_ALPHA;
    case 8: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case 9: return VK_BLEND_FACTOR_DST_COLOR;
    case 10: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case 11: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case 14: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case 15: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    default: return VK_BLEND_FACTOR_ZERO;
    }
}
// Codes without a case fall back to ADD, so a zeroed blend state still yields a valid operation.
VkBlendOp blendOp(uint8_t v)
{
    switch (v) {
    case 2: return VK_BLEND_OP_SUBTRACT;
    case 3: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case 4: return VK_BLEND_OP_MIN;
    case 5: return VK_BLEND_OP_MAX;
    default: return VK_BLEND_OP_ADD;
    }
}
VkCompareOp compareOp(uint8_t v)
{
    // Direct3D numbers comparisons from 1 (NEVER); Vulkan from 0.
    return v >= 1 && v <= 8 ? VkCompareOp(v - 1) : VK_COMPARE_OP_ALWAYS;
}
// Codes without a case, 0 and 1 among them, keep the stored value, so an unset operation leaves
// the stencil buffer as it was.
VkStencilOp stencilOp(uint8_t v)
{
    switch (v) {
    case 2: return VK_STENCIL_OP_ZERO;
    case 3: return VK_STENCIL_OP_REPLACE;
    case 4: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    case 5: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    case 6: return VK_STENCIL_OP_INVERT;
    case 7: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
    case 8: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    default: return VK_STENCIL_OP_KEEP;
    }
}
// The Norm variants reach the shader as floats scaled to 0..1 or -1..1. UByte4, Short2 and Short4
// use integer formats, so the vertex shader input at that location must be an integer type of the
// same signedness.
VkFormat attrFormat(GpuAttrFormat f)
{
    switch (f) {
    case GpuAttrFormat::Float1: return VK_FORMAT_R32_SFLOAT;
    case GpuAttrFormat::Float2: return VK_FORMAT_R32G32_SFLOAT;
    case GpuAttrFormat::Float3: return VK_FORMAT_R32G32B32_SFLOAT;
    case GpuAttrFormat::Float4: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case GpuAttrFormat::UByte4Norm: return VK_FORMAT_R8G8B8A8_UNORM;
    case GpuAttrFormat::UByte4: return VK_FORMAT_R8G8B8A8_UINT;
    case GpuAttrFormat::Short2: return VK_FORMAT_R16G16_SINT;
    case GpuAttrFormat::Short4: return VK_FORMAT_R16G16B16A16_SINT;
    case GpuAttrFormat::Short2Norm: return VK_FORMAT_R16G16_SNORM;
    case GpuAttrFormat::Short4Norm: return VK_FORMAT_R16G16B16A16_SNORM;
    case GpuAttrFormat::Half2: return VK_FORMAT_R16G16_SFLOAT;
    case GpuAttrFormat::Half4: return VK_FORMAT_R16G16B16A16_SFLOAT;
    }
    // Reached when the value matches no enumerator. With no default label in the switch, a
    // compiler can still warn when a new enumerator lacks a case.
    return VK_FORMAT_R32_SFLOAT;
}

// Decides in one place whether a format has a stencil part. The attachment setup, the pipeline and
// the clear all ask here, which keeps them in agreement about when stencil exists.
bool hasStencil(VkFormat f) { return f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT; }

// The size every current target shares.
VkExtent2D renderExtent()
{
    GpuDevice& d = *g_Gpu;
    // Takes the minimum per axis, as the render area must fit inside each attachment: a 1280x720
    // colour image with a 1024x1024 depth image gives 1024x720. Colour sizes come from the active
    // list, so beginRendering must fill that list before calling this.
    uint32_t w = UINT32_MAX, h = UINT32_MAX;
    for (int i = 0; i < d.activeCount; ++i) {
        w = std::min(w, uint32_t(d.active[i]->width));
        h = std::min(h, uint32_t(d.active[i]->height));
    }
    if (d.depthTarget) {
        w = std::min(w, uint32_t(d.depthTarget->width));
        h = std::min(h, uint32_t(d.depthTarget->height));
    }
    // No target lowered the start value, so fall back to 1x1 rather than hand Vulkan a huge area.
    // Width and height are lowered together, which is why testing the width is enough.
    if (w == UINT32_MAX) w = h = 1;
    return {w, h};
}

// True when the open rendering writes exactly the targets now set.
bool renderingMatchesTargets()
{
    GpuDevice& d = *g_Gpu;
    if (d.activeDepth != d.depthTarget) return false;
    // With nothing set, drawing goes to the swap chain image. Comparing with the current one means
    // a rendering opened on a different swap chain image does not count as a match.
    if (d.targetCount == 0 && !d.depthTarget) return d.activeCount == 1 && d.active[0] == Gpu_SwapChainImage();
    if (d.activeCount != d.targetCount) return false;
    for (int i = 0; i < d.targetCount; ++i)
        if (d.active[i] != d.targets[i]) return false;
    return true;
}

// Opens a rendering on the targets now set, or keeps the open one if it already writes to them.
// Gpu_SetTargets only records its choice and the switch happens here, so changing targets back and
// forth without drawing costs no restart. It can return with no rendering open, so callers must
// test d.rendering afterwards.
void beginRendering()
{
    GpuDevice& d = *g_Gpu;
    if (d.rendering) {
        if (renderingMatchesTargets()) return;
        Gpu_EndRendering();
    }
    // Has to come before vkCmdBeginRendering: Gpu_FullBarrier does nothing while a rendering is
    // open, so a pending barrier would otherwise be held back until after these draws.
    Gpu_FullBarrier();
    VkRenderingAttachmentInfo colour[4]{};
    int n = d.targetCount;
    // The active list is a copy, separate from targets, so that Gpu_SetTargets can change targets
    // while the open rendering still knows what it writes.
    for (int i = 0; i < n; ++i) d.active[i] = d.targets[i];
    if (n == 0 && !d.depthTarget) {
        // No targets of our own: the swap chain image.
        GpuImage* swap = Gpu_SwapChainImage();
        // Without an image d.rendering stays false, which makes Gpu_Clear and prepareDraw give up
        // quietly.
        if (!swap) return;
        d.active[0] = swap;
        n = 1;
    }
    // Set before renderExtent is called below, since that function walks the active list up to
    // this count.
    d.activeCount = n;
    for (int i = 0; i < n; ++i) {
        colour[i] = VkRenderingAttachmentInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        colour[i].imageView = d.active[i]->view;
        colour[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        // Loading keeps what earlier renderings left in the image. A rendering may be closed and
        // reopened on the same target within a frame, and clearing is done separately by
        // Gpu_Clear.
        colour[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colour[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        d.active[i]->lastUse = d.serial;
    }
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    if (d.depthTarget) {
        depth.imageView = d.depthTarget->view;
        depth.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        d.depthTarget->lastUse = d.serial;
    }
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, renderExtent()};
    ri.layerCount = 1;
    ri.colorAttachmentCount = uint32_t(n);
    ri.pColorAttachments = colour;
    ri.pDepthAttachment = d.depthTarget ? &depth : nullptr;
    // Depth and stencil share one image view, so the same attachment description serves both. The
    // stencil pointer stays null for depth-only formats.
    ri.pStencilAttachment = d.depthTarget && hasStencil(d.depthTarget->vkFormat) ? &depth : nullptr;
    vkCmdBeginRendering(Gpu_Cmd(), &ri);
    d.rendering = true;
    d.activeDepth = d.depthTarget;
    // Forgetting the bound pipeline makes the first draw of the new rendering bind again, even if
    // it uses the same state as the last draw.
    d.boundPipeline = VK_NULL_HANDLE;
}

// Builds a pipeline from the key, taking from the draw state just the shader modules and entry
// names, which the key represents by id. Any other state read here must also be in the key, or two
// draws that differ in it would share one cached pipeline. Returns null on failure.
VkPipeline makePipeline(const GpuPipelineKey& k, const GpuDrawState& s)
{
    GpuDevice& d = *g_Gpu;
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = s.vertexShader->module;
    stages[0].pName = s.vertexShader->entry.c_str();
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = s.pixelShader->module;
    stages[1].pName = s.pixelShader->entry.c_str();

    VkVertexInputBindingDescription binding{0, k.layout.stride, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[16];
    // prepareDraw caps the count at 16, the size of attrs. All attributes read from binding 0, the
    // single vertex buffer a draw binds.
    for (uint32_t i = 0; i < k.layout.count; ++i)
        attrs[i] = {k.layout.attributes[i].location, 0, attrFormat(k.layout.attributes[i].format), k.layout.attributes[i].offset};
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &binding;
    vi.vertexAttributeDescriptionCount = k.layout.count;
    vi.pVertexAttributeDescriptions = attrs;

    static const VkPrimitiveTopology topologies[] = {VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
                                                      VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
                                                      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // Codes above 5 would index past the table, so they become points, as do 0 and 1.
    ia.topology = k.topology <= 5 ? topologies[k.topology] : VK_PRIMITIVE_TOPOLOGY_POINT_LIST;

    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Counts without pointers: the viewport and scissor are dynamic state, filled in by
    // prepareDraw for each draw.
    vp.viewportCount = 1;
    vp.scissorCount = 1;

    VkPipelineRasterizationLineStateCreateInfoEXT line{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT};
    line.lineRasterizationMode = VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // The Bresenham structure is chained for line topologies alone, 2 and 3, and when the device
    // flag allows it. It lives on this stack frame, which is long enough because creation happens
    // before the function returns.
    if (d.bresenham && (k.topology == 2 || k.topology == 3)) rs.pNext = &line;
    rs.polygonMode = k.raster.fill == 2 ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    rs.cullMode = k.raster.cull == 2 ? VK_CULL_MODE_FRONT_BIT : k.raster.cull == 3 ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
    // Viewports are flipped, so screen-clockwise is Vulkan's clockwise.
    rs.frontFace = VK_FRONT_FACE_CLOCKWISE;
    rs.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // The Vulkan sample flags equal their counts, so 4 samples cast directly to
    // VK_SAMPLE_COUNT_4_BIT. A count of 0 is raised to 1, since 0 is not a valid flag.
    ms.rasterizationSamples = VkSampleCountFlagBits(std::max<int>(k.samples, 1));

    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // Depth and stencil tests are switched off when the target has no such part, whatever the draw
    // state asks for.
    ds.depthTestEnable = k.depthFormat != VK_FORMAT_UNDEFINED && k.depth.depthEnable;
    ds.depthWriteEnable = k.depthFormat != VK_FORMAT_UNDEFINED && k.depth.depthEnable && k.depth.depthWrite;
    ds.depthCompareOp = compareOp(k.depth.depthFunc);
    ds.stencilTestEnable = hasStencil(k.depthFormat) && k.depth.stencilEnable;
    // Both faces get the same stencil behaviour. The reference at the end is a placeholder,
    // because it is dynamic state and comes from the draw.
    VkStencilOpState so{stencilOp(k.depth.failOp), stencilOp(k.depth.passOp), stencilOp(k.depth.depthFailOp), compareOp(k.depth.stencilFunc),
                        k.depth.readMask, k.depth.writeMask, 0};
    ds.front = ds.back = so;
    ds.maxDepthBounds = 1.0f;

    VkPipelineColorBlendAttachmentState att[4]{};
    for (int i = 0; i < k.colourCount; ++i) {
        const GpuBlendState& b = k.blend[i];
        att[i].blendEnable = b.enable ? VK_TRUE : VK_FALSE;
        att[i].srcColorBlendFactor = blendFactor(b.srcColor);
        att[i].dstColorBlendFactor = blendFactor(b.dstColor);
        att[i].colorBlendOp = blendOp(b.colorOp);
        att[i].srcAlphaBlendFactor = blendFactor(b.srcAlpha);
        att[i].dstAlphaBlendFactor = blendFactor(b.dstAlpha);
        att[i].alphaBlendOp = blendOp(b.alphaOp);
        // Keeps the four channel bits, red 1, green 2, blue 4 and alpha 8; higher bits are not
        // valid here.
        att[i].colorWriteMask = b.writeMask & 0xF;
    }
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = k.colourCount;
    cb.pAttachments = att;

    // These four change often and are kept out of the key, so moving a viewport or changing the
    // stencil reference creates no new pipeline. In exchange they must be set on the command
    // buffer before a draw, which prepareDraw does.
    const VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE, VK_DYNAMIC_STATE_BLEND_CONSTANTS};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 4;
    dy.pDynamicStates = dyn;

    // Dynamic rendering has no render pass object, so the attachment formats are stated here. They
    // must match the images given to vkCmdBeginRendering; the key takes them from the active
    // targets for that reason.
    VkPipelineRenderingCreateInfo rci{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rci.colorAttachmentCount = k.colourCount;
    rci.pColorAttachmentFormats = k.colour;
    rci.depthAttachmentFormat = k.depthFormat;
    rci.stencilAttachmentFormat = hasStencil(k.depthFormat) ? k.depthFormat : VK_FORMAT_UNDEFINED;

    VkGraphicsPipelineCreateInfo pci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    pci.pNext = &rci;
    pci.stageCount = 2;
    pci.pStages = stages;
    pci.pVertexInputState = &vi;
    pci.pInputAssemblyState = &ia;
    pci.pViewportState = &vp;
    pci.pRasterizationState = &rs;
    pci.pMultisampleState = &ms;
    pci.pDepthStencilState = &ds;
    pci.pColorBlendState = &cb;
    pci.pDynamicState = &dy;
    pci.layout = d.pipelineLayout;
    VkPipeline p = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(d.device, VK_NULL_HANDLE, 1, &pci, nullptr, &p) != VK_SUCCESS) return VK_NULL_HANDLE;
    ++d.stats.pipelinesCreated;
    return p;
}
} // namespace

// Makes earlier writes visible to whatever follows, across all stages. It does nothing unless a
// barrier is pending. Inside an open rendering it also returns, leaving the flag set so the
// barrier is issued at a later call.
void Gpu_FullBarrier()
{
    GpuDevice& d = *g_Gpu;
    if (!d.barrierPending || d.rendering) return;
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(Gpu_Cmd(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0, nullptr, 0, nullptr);
    d.barrierPending = false;
}

// Closes the open rendering, if there is one, so calling it twice is harmless. The recorded
// targets stay set, and the next draw or clear reopens on them.
void Gpu_EndRendering()
{
    GpuDevice& d = *g_Gpu;
    if (!d.rendering) return;
    vkCmdEndRendering(Gpu_Cmd());
    // Must be cleared before the Gpu_FullBarrier call below, which would otherwise return early
    // and leave the barrier pending.
    d.rendering = false;
    d.activeCount = 0;
    d.activeDepth = nullptr;
    // Whatever was drawn may be read or overwritten next.
    d.barrierPending = true;
    Gpu_FullBarrier();
}

// Drops the recorded targets so that no later draw picks them up. It reads g_Gpu without a test,
// so the device object must still exist.
void Gpu_DrawShutdown()
{
    GpuDevice& d = *g_Gpu;
    d.targetCount = 0;
    d.depthTarget = nullptr;
}

// Records the targets for the next draw or clear and records no Vulkan command itself. At most
// four colour images are taken. Null entries are squeezed out, so {A, null, B} is stored as A and
// B in attachments 0 and 1. With no colour and no depth, drawing goes to the swap chain image.
void Gpu_SetTargets(GpuImage* const* colour, int colourCount, GpuImage* depth)
{
    if (!g_Gpu) return;
    GpuDevice& d = *g_Gpu;
    colourCount = std::clamp(colourCount, 0, 4);
    GpuImage* next[4] = {};
    int n = 0;
    for (int i = 0; i < colourCount; ++i)
        if (colour[i]) next[n++] = colour[i];
    bool same = n == d.targetCount && depth == d.depthTarget;
    for (int i = 0; same && i < n; ++i) same = next[i] == d.targets[i];
    if (same) return;
    // The open rendering ends when something is drawn to the new targets.
    for (int i = 0; i < 4; ++i) d.targets[i] = next[i];
    d.targetCount = n;
    d.depthTarget = depth;
}

void Gpu_SetViewport(float x, float y, float width, float height, float minDepth, float maxDepth)
{
    if (!g_Gpu) return;
    GpuDevice& d = *g_Gpu;
    // Written as a negated test so that NaN sizes count as empty too. An empty viewport keeps the
    // old rectangle but makes prepareDraw refuse draws until a usable one is set.
    d.viewportEmpty = !(width > 0.0f && height > 0.0f);
    if (d.viewportEmpty) return;
    const float limit = float(d.props.limits.maxViewportDimensions[0]);
    width = std::min(width, limit);
    height = std::min(height, float(d.props.limits.maxViewportDimensions[1]));
    const float lo = d.props.limits.viewportBoundsRange[0], hi = d.props.limits.viewportBoundsRange[1];
    // An out-of-range viewport is moved, not shrunk: the upper limit leaves room for the full
    // width, so x + width stays within the device bounds. The size is capped first because this
    // limit depends on it.
    x = std::clamp(x, lo, hi - width);
    y = std::clamp(y, lo, hi - height);
    // Flipped: clip-space y up, as Direct3D has it.
    d.viewport = {x, y + height, width, -height, std::clamp(minDepth, 0.0f, 1.0f), std::clamp(maxDepth, 0.0f, 1.0f)};
}

// Stores the scissor clipped to non-negative coordinates, as Vulkan rejects negative offsets. x =
// -10 with width 100 becomes offset 0 and width 90, so the right edge stays put. prepareDraw trims
// the far edges later, when the target size is known.
void Gpu_SetScissor(int x, int y, int width, int height)
{
    if (!g_Gpu) return;
    GpuDevice& d = *g_Gpu;
    int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Added in 64 bits, since x + width can overflow an int, for instance when a caller passes a
    // huge width to mean no limit.
    int64_t x1 = int64_t(x) + width, y1 = int64_t(y) + height;
    d.scissorEmpty = x1 <= x0 || y1 <= y0;
    if (d.scissorEmpty) return;
    d.scissor = {{int32_t(x0), int32_t(y0)}, {uint32_t(std::min<int64_t>(x1 - x0, INT32_MAX)), uint32_t(std::min<int64_t>(y1 - y0, INT32_MAX))}};
}

// Copies the data into the uniform stream and points the slot at the copy, so the caller may reuse
// its memory on return. Stage 0 is the vertex shader and 1 the pixel shader. Null data or size 0
// unbinds the slot.
void Gpu_SetConstants(int stage, int slot, const void* data, uint32_t size)
{
    if (!g_Gpu || stage < 0 || stage > 1 || slot < 0 || slot >= int(kGpuConstantSlots)) return;
    GpuDevice& d = *g_Gpu;
    GpuBoundConstants& c = d.constants[stage][slot];
    if (!data || size == 0) {
        c = GpuBoundConstants{};
        return;
    }
    // Rounds up to a multiple of 16: 20 bytes become 32, and the last 12 are zeroed below so the
    // shader does not read stale stream contents.
    const uint32_t padded = (size + 15) & ~15u;
    GpuSlice s = Gpu_StreamAlloc(d.uniforms, padded, std::max<uint64_t>(d.props.limits.minUniformBufferOffsetAlignment, 16));
    // When the allocation fails, the slot keeps its previous constants.
    if (!s.buffer) return;
    std::memcpy(s.ptr, data, size);
    if (padded > size) std::memset(s.ptr + size, 0, padded - size);
    c.owner = s.buffer;
    c.offset = s.offset;
    c.size = padded;
}

// Just remembers the pointer; descriptors are written at draw time. Null makes prepareDraw use the
// blank image, and slots outside 0 to 7 are ignored.
void Gpu_SetTexture(int slot, GpuImage* image)
{
    if (g_Gpu && slot >= 0 && slot < 8) g_Gpu->textures[slot] = image;
}
// Null selects the default sampler at draw time. Samplers and textures have separate slots, so the
// two can be paired freely by the shader.
void Gpu_SetSampler(int slot, GpuSampler* sampler)
{
    if (g_Gpu && slot >= 0 && slot < 8) g_Gpu->samplers[slot] = sampler;
}

// Clears the current targets over the full render area, regardless of viewport and scissor. Bit 1
// selects colour, 2 depth and 4 stencil. The clear runs inside a rendering, so it opens one if
// needed, and draws that follow on the same targets continue in it. rgba must point to four floats
// when bit 1 is set.
void Gpu_Clear(uint32_t flags, const float rgba[4], float depth, uint8_t stencil)
{
    if (!g_Gpu || flags == 0) return;
    GpuDevice& d = *g_Gpu;
    beginRendering();
    if (!d.rendering) return;
    // Room for four colour attachments plus one entry that covers depth and stencil together.
    VkClearAttachment att[5];
    uint32_t n = 0;
    if (flags & 1) {
        for (int i = 0; i < d.activeCount; ++i) {
            att[n] = VkClearAttachment{VK_IMAGE_ASPECT_COLOR_BIT, uint32_t(i), {}};
            std::memcpy(att[n].clearValue.color.float32, rgba, 16);
            ++n;
        }
    }
    if ((flags & 6) && d.depthTarget) {
        VkImageAspectFlags a = 0;
        if (flags & 2) a |= VK_IMAGE_ASPECT_DEPTH_BIT;
        // Asking for stencil on a depth-only format is dropped: flags 6 then clears depth alone,
        // and flags 4 adds nothing.
        if ((flags & 4) && hasStencil(d.depthTarget->vkFormat)) a |= VK_IMAGE_ASPECT_STENCIL_BIT;
        if (a) {
            att[n] = VkClearAttachment{a, 0, {}};
            att[n].clearValue.depthStencil = {depth, stencil};
            ++n;
        }
    }
    if (n == 0) return;
    VkClearRect rect{{{0, 0}, renderExtent()}, 0, 1};
    vkCmdClearAttachments(Gpu_Cmd(), n, att, 1, &rect);
}

namespace {
// Everything a draw needs but the draw command itself: the open rendering,
// the pipeline, the dynamic state, the descriptors and the vertex buffer at
// offset. False when nothing is to be drawn.
bool prepareDraw(const GpuDrawState& s, GpuBuffer* vertices, uint64_t offset)
{
    if (!g_Gpu || !vertices || !s.vertexShader || !s.pixelShader || !s.layout) return false;
    GpuDevice& d = *g_Gpu;
    // Tested before beginRendering, so a draw that could not show anything does not open or switch
    // a rendering.
    if (d.viewportEmpty || d.scissorEmpty) return false;
    beginRendering();
    if (!d.rendering) return false;
    VkCommandBuffer cmd = Gpu_Cmd();

    GpuPipelineKey k;
    // The key is compared as raw bytes, so everything is zeroed first. Otherwise unused attribute,
    // format and blend entries would hold stack garbage and equal states would miss the cache.
    std::memset(static_cast<void*>(&k), 0, sizeof k);
    k.vs = s.vertexShader->id;
    k.ps = s.pixelShader->id;
    k.layout.stride = s.layout->stride;
    k.layout.count = std::min<uint32_t>(s.layout->count, 16);
    for (uint32_t i = 0; i < k.layout.count; ++i) k.layout.attributes[i] = s.layout->attributes[i];
    k.depth = s.depth;
    k.raster = s.raster;
    k.topology = s.topology;
    k.colourCount = uint8_t(d.activeCount);
    for (int i = 0; i < d.activeCount; ++i) {
        k.colour[i] = d.active[i]->vkFormat;
        // One blend state is repeated for all active targets; entries past the count stay zero.
        k.blend[i] = s.blend;
    }
    // The sample count comes from the first colour target, else from the depth target, and must
    // match the attachments drawn to.
    k.samples = uint8_t(d.activeCount ? d.active[0]->samples : d.depthTarget ? d.depthTarget->samples : 1);
    k.depthFormat = d.depthTarget ? d.depthTarget->vkFormat : VK_FORMAT_UNDEFINED;
    // Without a depth target these settings have no effect, so they are reset; draws that differ
    // in them alone then share one pipeline.
    if (!k.depthFormat) k.depth = GpuDepthState{};
    const std::string key(reinterpret_cast<const char*>(&k), sizeof k);
    VkPipeline pipeline;
    auto it = d.pipelines.find(key);
    if (it != d.pipelines.end()) {
        pipeline = it->second;
    } else {
        pipeline = makePipeline(k, s);
        // A null result is stored too, so a state that failed to build is skipped on later draws
        // instead of being compiled again each time.
        d.pipelines.emplace(key, pipeline);
    }
    if (!pipeline) return false;
    if (pipeline != d.boundPipeline) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        d.boundPipeline = pipeline;
    }
    // The scissor never reaches outside the render area.
    const VkExtent2D area = renderExtent();
    VkRect2D scissor = d.scissor;
    // Offsets are non-negative thanks to Gpu_SetScissor, so the casts hold. Returning here also
    // keeps the subtractions below from wrapping. With an area 1280 wide, offset 1000 and width
    // 500 are trimmed to 280.
    if (uint32_t(scissor.offset.x) >= area.width || uint32_t(scissor.offset.y) >= area.height) return false;
    scissor.extent.width = std::min(scissor.extent.width, area.width - uint32_t(scissor.offset.x));
    scissor.extent.height = std::min(scissor.extent.height, area.height - uint32_t(scissor.offset.y));
    vkCmdSetViewport(cmd, 0, 1, &d.viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, s.stencilRef);
    const float zero[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(cmd, zero);

    // Descriptors of what the two shaders read.
    VkWriteDescriptorSet writes[kGpuBindingCount];
    VkDescriptorBufferInfo buffers[2 * kGpuConstantSlots];
    // Eight textures plus eight samplers at most. The writes point into these arrays, so they must
    // stay in place until the descriptors are pushed.
    VkDescriptorImageInfo images[16];
    uint32_t n = 0, nb = 0, ni = 0;
    for (int stage = 0; stage < 2; ++stage) {
        const uint32_t mask = stage == 0 ? s.vertexShader->constantMask : s.pixelShader->constantMask;
        for (uint32_t slot = 0; slot < kGpuConstantSlots; ++slot) {
            if (!(mask & (1u << slot))) continue;
            GpuBoundConstants& c = d.constants[stage][slot];
            if (!c.owner) {
                // A buffer the shader reads but nobody set reads zeros.
                static const uint8_t zeros[256] = {};
                Gpu_SetConstants(stage, int(slot), zeros, sizeof zeros);
            }
            // Marks the buffer as used by the current serial, as is done for the images and the
            // vertex buffer.
            c.owner->lastUse = d.serial;
            buffers[nb] = {c.owner->buffer, c.offset, c.size};
            writes[n] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[n].dstBinding = (stage == 0 ? kGpuBindingVertexConstants : kGpuBindingPixelConstants) + slot;
            writes[n].descriptorCount = 1;
            writes[n].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            writes[n].pBufferInfo = &buffers[nb++];
            ++n;
        }
    }
    // Texture and sampler bindings are shared by both stages, so the masks are merged and a slot
    // used by both shaders is written once.
    const uint32_t texMask = s.vertexShader->textureMask | s.pixelShader->textureMask;
    const uint32_t sampMask = s.vertexShader->samplerMask | s.pixelShader->samplerMask;
    for (uint32_t slot = 0; slot < 8; ++slot) {
        if (texMask & (1u << slot)) {
            GpuImage* image = d.textures[slot] ? d.textures[slot] : d.blank;
            image->lastUse = d.serial;
            // A separate sampling view is preferred when the image has one. The GENERAL layout
            // matches the one used for attachments, so a former target can be sampled without a
            // layout transition.
            images[ni] = {VK_NULL_HANDLE, image->sampleView ? image->sampleView : image->view, VK_IMAGE_LAYOUT_GENERAL};
            writes[n] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[n].dstBinding = kGpuBindingTextures + slot;
            writes[n].descriptorCount = 1;
            writes[n].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            writes[n].pImageInfo = &images[ni++];
            ++n;
        }
        if (sampMask & (1u << slot)) {
            GpuSampler* sampler = d.samplers[slot] ? d.samplers[slot] : d.defaultSampler;
            images[ni] = {sampler->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
            writes[n] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[n].dstBinding = kGpuBindingSamplers + slot;
            writes[n].descriptorCount = 1;
            writes[n].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
            writes[n].pImageInfo = &images[ni++];
            ++n;
        }
    }
    // Pushes the descriptors into the command buffer itself, so no descriptor set has to be
    // allocated or kept alive. Shaders that read nothing skip the call.
    if (n) d.pushDescriptors(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, d.pipelineLayout, 0, n, writes);
    VkBuffer vb = vertices->buffer;
    VkDeviceSize vbOffset = offset;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &vbOffset);
    vertices->lastUse = d.serial;
    return true;
}

// Indices of kGpuQuadsPerIndexRun quads, (0, 1, 2, 2, 3, 0) + 4k for quad
// k: 16-bit, so one run reaches 65,536 vertices; longer draws repeat it
// from further vertex offsets.
constexpr uint32_t kGpuQuadsPerIndexRun = 16384;
// Builds the shared index buffer on first use, 16384 * 6 * 2 = 196,608 bytes, and returns the same
// one afterwards. If creation fails it returns null and the next call tries again.
GpuBuffer* quadIndices()
{
    GpuDevice& d = *g_Gpu;
    if (d.quadIndices) return d.quadIndices;
    d.quadIndices = Gpu_MakeBuffer(uint64_t(kGpuQuadsPerIndexRun) * 6 * sizeof(uint16_t), VK_BUFFER_USAGE_INDEX_BUFFER_BIT, true);
    if (!d.quadIndices) return nullptr;
    uint16_t* out = static_cast<uint16_t*>(d.quadIndices->mapped);
    for (uint32_t q = 0; q < kGpuQuadsPerIndexRun; ++q) {
        // The largest base is 16383 * 4 = 65532, so the last corner is 65535 and still fits 16
        // bits.
        const uint16_t b = uint16_t(q * 4);
        const uint16_t corners[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 3), b};
        std::memcpy(out + q * 6, corners, sizeof corners);
    }
    return d.quadIndices;
}
} // namespace

void Gpu_Draw(const GpuDrawState& s, GpuBuffer* vertices, uint64_t offset, uint32_t count)
{
    if (count == 0 || !prepareDraw(s, vertices, offset)) return;
    vkCmdDraw(Gpu_Cmd(), count, 1, 0, 0);
    ++g_Gpu->stats.draws;
}

// Draws four vertices per quad as two triangles through the shared indices. The topology still
// comes from the draw state and must be 4, the triangle list, for the indices to form quads.
void Gpu_DrawQuads(const GpuDrawState& s, GpuBuffer* vertices, uint64_t offset, uint32_t quads)
{
    if (quads == 0 || !g_Gpu) return;
    // Fetched before prepareDraw so that a failure here leaves the command buffer untouched.
    GpuBuffer* indices = quadIndices();
    if (!indices || !prepareDraw(s, vertices, offset)) return;
    GpuDevice& d = *g_Gpu;
    VkCommandBuffer cmd = Gpu_Cmd();
    vkCmdBindIndexBuffer(cmd, indices->buffer, 0, VK_INDEX_TYPE_UINT16);
    indices->lastUse = d.serial;
    for (uint32_t first = 0; first < quads; first += kGpuQuadsPerIndexRun) {
        const uint32_t run = std::min(quads - first, kGpuQuadsPerIndexRun);
        // The vertex offset is added to each index, which takes later runs past the 16-bit reach.
        // For 20,000 quads the first run draws 16,384 from vertex 0 and the second draws 3,616
        // from vertex 65,536.
        vkCmdDrawIndexed(cmd, run * 6, 1, 0, int32_t(first * 4), 0);
    }
    // Counts once per call, however many runs were recorded.
    ++d.stats.draws;
}
