// The surface built-ins: making, freeing and querying surfaces, the target
// stack, pixel reads, copies and PNG saves; and the animated-GIF built-ins,
// whose frames are surfaces read back.
#include "Files/Graphics_API/DirectX11/GraphicsInternal.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"

#include <cstdlib>
#include <vector>

// Every built-in here gets the one signature that the function tables expect. The maybe_unused
// marks let a handler ignore whichever parameters it has no use for.
#define SURFACE_HANDLER(name)                                                                                \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
              [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

namespace {
const char kMissingSurface[] = "Trying to use non-existing surface.";

// Only extracts the index. Whether a surface with that id exists is left to the caller.
int32_t surfaceArg(const RValue* args, int index) { return Arg_GetRefIndex(args, index, REFTAG_SURFACE); }

// The surface of the argument; a missing one raises the common error.
int32_t existingSurfaceArg(const RValue* args, int index)
{
    const int32_t id = surfaceArg(args, index);
    // The id is returned even after the raise, so callers still test the surface or texture they
    // look up with it.
    if (!Surface_Exists(id)) Error_Raise(kMissingSurface);
    return id;
}

void getPixel(RValue& result, const RValue* args, bool withAlpha)
{
    // Set before any test, so each early exit below leaves 0 as the answer.
    result = RValue_Number(0);
    GPUTexture* t = Surface_ColourTexture(existingSurfaceArg(args, 0));
    if (!t) return;
    if (!Surface_IsFormatValid(t->format)) {
        Error_Raise("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s", Surface_FormatName(t->format));
        return;
    }
    // Reads a 1 by 1 region. The casts drop the fraction, so x = 12.9 reads column 12. The
    // returned block belongs to this function and is released with std::free.
    uint8_t* texel = GPUTexture_ReadPixels(t, int(Arg_GetFloat(args, 1)), int(Arg_GetFloat(args, 2)), 1, 1);
    if (!texel) return;
    PixelResult_ToValue(result, Graphics_PixelFromBytes(t->format, texel), withAlpha);
    std::free(texel);
}

// Draws a rectangle of one surface into another, blending and depth test
// off, so the source's texels replace the destination's.
void copy(int32_t destination, int x, int y, int32_t source, int sx, int sy, int width, int height)
{
    GPUTexture* from = Surface_ColourTexture(source);
    GPUTexture* to = Surface_ColourTexture(destination);
    // Binding the destination pushes an entry on the surface stack, which the reset at the end
    // pops. The textures are tested first, so an unknown surface leaves nothing pushed. The -1
    // makes Surface_SetTarget use the destination's own depth buffer.
    if (!from || !to || !Surface_SetTarget(0, destination, -1)) return;
    // A surface copied onto itself is read from a snapshot: a texture cannot
    // be sampled while it is the target.
    GPUTexture* snapshot = nullptr;
    if (from == to) {
        // Surface_SetTarget flushes only when the target changes. If this surface was already the
        // target, quads may still wait in the batch, and they must be drawn before the snapshot is
        // taken or it would lack them.
        Graphics_FlushBatch();
        snapshot = GPUTexture_Create(from->width, from->height, 0, 2, from->format);
        GpuImage* image = GPUTexture_SampleImage(snapshot, -1);
        GpuImage* original = GPUTexture_SampleImage(from, -1);
        // The whole texture is copied, not just the wanted part, so sx and sy mean the same place
        // in the snapshot as in the original.
        if (image && original) GpuImage_CopyRegion(image, 0, 0, original, 0, 0, from->width, from->height);
        from = snapshot;
    }
    // The two render states changed below are put back by the pop, so the script's own settings
    // survive the copy.
    GpuState_Push();
    RenderStateManager::SetRenderState(12, 0);
    RenderStateManager::SetRenderState(1, 0);
    GPUTexture_CopyRect(to, x, y, from, sx, sy, width, height);
    GpuState_Pop(false);
    // Freed only once the copy that reads from it has been issued.
    if (snapshot) GPUTexture_Free(snapshot);
    // Balances the Surface_SetTarget above and brings back the targets, viewport and matrices the
    // script was drawing with.
    Surface_ResetTarget();
}

// surface_save and surface_save_part: the file name, or the buffer (-1 for a file).
void save(const RValue* args, const char* function, bool part)
{
    const char* name = nullptr;
    int32_t buffer = -1;
    // The kind of the argument picks the destination: a string is a file name, anything else is
    // taken as a buffer. The one not chosen keeps its null or -1, and write_png_file receives
    // both.
    if (args[1].kind == VALUE_STRING) name = Arg_GetString(args, 1);
    else buffer = Arg_GetRefIndexChecked(args, 1, REFTAG_BUFFER, Buffer_TableCount());
    int x = 0, y = 0, width = 0, height = 0;
    if (part) {
        // Only the part variant reads a rectangle. The whole-surface variant keeps x and y at 0
        // and takes its size from the surface below.
        x = Arg_GetInt32(args, 2);
        y = Arg_GetInt32(args, 3);
        width = Arg_GetInt32(args, 4);
        height = Arg_GetInt32(args, 5);
    }
    const int32_t id = existingSurfaceArg(args, 0);
    if (!part) {
        // A missing surface gives -1 here, but its texture is null as well, so the function
        // returns before the size is used.
        width = Surface_GetWidth(id);
        height = Surface_GetHeight(id);
    }
    GPUTexture* t = Surface_ColourTexture(id);
    if (!t) return;
    // Format 6 is surface_rgba8unorm, four bytes per pixel. Other layouts are refused rather than
    // converted.
    if (t->format != 6) {
        Error_Raise("%s: surface format is %s but must be %s", function, Surface_FormatName(t->format), Surface_FormatName(6));
        return;
    }
    uint8_t* pixels = GPUTexture_ReadPixels(t, x, y, width, height);
    if (!pixels) return;
    write_png_file(name, pixels, width, height, buffer);
    std::free(pixels);
}

SURFACE_HANDLER(F_SurfaceCreate)
{
    const int32_t width = Arg_GetInt32(args, 0), height = Arg_GetInt32(args, 1);
    if (width <= 0 || height <= 0) {
        Error_Raise("Can't create a surface with either a width or height with a value less than or equal to zero");
        return;
    }
    // surface_rgba8unorm unless the script names a format. It is also the only format that the
    // save and GIF built-ins accept.
    int32_t format = 6;
    if (argc > 2) {
        format = Arg_GetInt32(args, 2);
        // An unknown format number and a known format the device can't render to get different
        // messages, so validity is tested first.
        if (!Surface_IsFormatValid(format)) {
            Error_Raise("Surface can't be created with format %d\n", format);
            return;
        }
        if (!Surface_FormatIsSupported(format)) {
            Error_Raise("Platform doesn't support surface created with format %d\n", format);
            return;
        }
    }
    // When a texture can't be made, Surface_Create gives -1 and the script receives a reference
    // with that index. No surface has it, since ids count up from 0.
    result = RValue_Ref(REFTAG_SURFACE, Surface_Create(width, height, format));
}

SURFACE_HANDLER(F_SurfaceCreateExt) { Error_Raise("surface_create_ext() not supported"); }

SURFACE_HANDLER(F_SurfaceFormatIsSupported) { result = RValue_Number(Surface_FormatIsSupported(Arg_GetInt32(args, 0)) ? 1 : 0); }

// A missing surface gives 0 and raises nothing.
SURFACE_HANDLER(F_SurfaceGetFormat) { result = RValue_Number(Surface_GetFormat(surfaceArg(args, 0))); }

SURFACE_HANDLER(F_SurfaceFree)
{
    if (args[0].kind == VALUE_UNDEFINED) return;
    const int32_t id = surfaceArg(args, 0);
    if (id < 0) return;
    // This looks at the current targets and at those saved on the stack. After setting A and then
    // B, freeing A is refused too, because the entry pushed for B holds A as the target to return
    // to.
    if (Surface_IsTargeted(id)) {
        Error_Raise("Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface stack.");
        return;
    }
    // The room drawing owns the application surface.
    if (id == AppSurface_State().id) return;
    // Quads waiting in the batch may still sample this surface's texture, so they are drawn before
    // it is released.
    Graphics_FlushBatch();
    Surface_Free(id);
}

SURFACE_HANDLER(F_SurfaceResize)
{
    result = RValue_Undefined();
    const int32_t id = surfaceArg(args, 0);
    const int32_t width = Arg_GetInt32(args, 1), height = Arg_GetInt32(args, 2);
    // Both sides must lie in 1 to 8192. This comes before the application surface branch, so its
    // requests obey the same limits.
    if (width < 1 || width > 8192 || height < 1 || height > 8192) {
        Error_Raise("Invalid surface dimensions");
        return;
    }
    // The application surface takes the size at the next room drawing.
    if (id == AppSurface_State().id) {
        // The answer is 1 as soon as the request is stored, so the width and height read straight
        // afterwards can still be the old ones.
        AppSurface_RequestSize(width, height);
        result = RValue_Number(1);
        return;
    }
    if (!Surface_Exists(id)) {
        Error_Raise("Surface does not exist");
        return;
    }
    // On failure the result stays undefined. Surface_Resize raises for a surface that is on the
    // stack, and returns false with the surface unchanged when the new textures can't be made.
    if (Surface_Resize(id, width, height)) result = RValue_Number(1);
}

SURFACE_HANDLER(F_SurfaceExists)
{
    result = RValue_Number(0);
    const RValue& v = args[0];
    if (v.kind == VALUE_UNDEFINED || v.kind == VALUE_OBJECT) return;
    // A reference to another kind of resource is answered with 0 whatever its index: a buffer
    // reference with index 3 must not match surface 3. Plain numbers go on to the lookup.
    if (v.kind == VALUE_REF && RValue_RefTag(&v) != REFTAG_SURFACE) return;
    result = RValue_Number(Surface_Exists(surfaceArg(args, 0)) ? 1 : 0);
}

// A missing surface gives -1 without an error, and so does the height below.
SURFACE_HANDLER(F_SurfaceGetWidth) { result = RValue_Number(Surface_GetWidth(surfaceArg(args, 0))); }
SURFACE_HANDLER(F_SurfaceGetHeight) { result = RValue_Number(Surface_GetHeight(surfaceArg(args, 0))); }

SURFACE_HANDLER(F_SurfaceGetTexture)
{
    const CSurface* s = Surface_Find(surfaceArg(args, 0));
    // This is the index in the texture table, not the surface id; the two are numbered separately.
    result = RValue_Int64(s ? s->colour : -1);
}

SURFACE_HANDLER(F_SurfaceGetTextureDepth)
{
    const CSurface* s = Surface_Find(surfaceArg(args, 0));
    // -1 means either that the surface is missing or that it was made while depth buffers were
    // off.
    result = RValue_Int64(s ? s->depth : -1);
}

SURFACE_HANDLER(F_SurfaceSetTarget)
{
    const int32_t surface = surfaceArg(args, 0);
    // With one argument the surface supplies its own depth buffer. A second argument names another
    // surface whose depth buffer is used instead.
    const int32_t depth = argc > 1 ? surfaceArg(args, 1) : surface;
    result = RValue_Number(Surface_SetTarget(0, surface, depth) ? 1 : 0);
}

SURFACE_HANDLER(F_SurfaceSetTargetExt)
{
    // Only stage 0 pushes a stack entry. Stages 1 to 3 swap their target in place, and it is put
    // back by the reset that pops a stage 0 entry saved earlier.
    result = RValue_Number(Surface_SetTarget(Arg_GetInt32(args, 0), surfaceArg(args, 1), -1) ? 1 : 0);
}

SURFACE_HANDLER(F_SurfaceGetTarget) { result = RValue_Number(Surface_GetTarget(0)); }
// Stages outside 0 to 3 give -1, as does a stage with no surface set.
SURFACE_HANDLER(F_SurfaceGetTargetExt) { result = RValue_Number(Surface_GetTarget(Arg_GetInt32(args, 0))); }
SURFACE_HANDLER(F_SurfaceGetTargetDepth) { result = RValue_Number(Surface_GetTargetDepth()); }
SURFACE_HANDLER(F_SurfaceResetTarget) { result = RValue_Number(Surface_ResetTarget() ? 1 : 0); }
// Affects surfaces created from now on. Existing ones keep what they have, and a resize gives a
// new depth buffer only to a surface that had one.
SURFACE_HANDLER(F_SurfaceDepthDisable) { Surface_SetDepthBuffers(!Arg_GetBool(args, 0)); }
SURFACE_HANDLER(F_SurfaceGetDepthDisable) { result = RValue_Number(Surface_DepthBuffers() ? 0 : 1); }

SURFACE_HANDLER(F_SurfaceHasDepth)
{
    const CSurface* s = Surface_Find(surfaceArg(args, 0));
    if (!s) {
        Error_Raise("surface_has_depth() - surface does not exist!");
        return;
    }
    result = RValue_Bool(s->depth != -1);
}

// ---- drawing surfaces ------------------------------------------------------------------
// Degrees to radians, as the drawing built-ins turn them.
constexpr float kRadians = 0.017453292f;
// Scales the stored alpha to the 0 to 1 range the draw calls take: 255 gives 1.0 and 51 gives 0.2.
float drawAlpha() { return float(Draw_State().alpha) / 255.0f; }
float F(const RValue* args, int i) { return Arg_GetFloat(args, i); }
// The cast keeps the bits, so an int of -1 becomes 0xFFFFFFFF.
uint32_t Col(const RValue* args, int i) { return uint32_t(Arg_GetInt32(args, i)); }

SURFACE_HANDLER(F_DrawSurface)
{
    const CSurface* s = Surface_Find(existingSurfaceArg(args, 0));
    if (s) Draw_Texture(s->colour, F(args, 1), F(args, 2));
}

SURFACE_HANDLER(F_DrawSurfaceExt)
{
    const CSurface* s = Surface_Find(existingSurfaceArg(args, 0));
    // Scripts give the angle in degrees and the texture call takes radians: 90 becomes about
    // 1.5708.
    if (s) Draw_TextureExt(s->colour, 0, 0, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5) * kRadians, Col(args, 6), F(args, 7));
}

SURFACE_HANDLER(F_DrawSurfaceStretched)
{
    // White as the blend colour leaves the surface's own colours untinted, and the alpha comes
    // from the draw state because the script passes none.
    Surface_DrawStretched(existingSurfaceArg(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), 0xFFFFFF, drawAlpha());
}

SURFACE_HANDLER(F_DrawSurfaceStretchedExt)
{
    Surface_DrawStretched(existingSurfaceArg(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), Col(args, 5), F(args, 6));
}

SURFACE_HANDLER(F_DrawSurfacePart)
{
    // Uses the unchecked argument because Surface_DrawPart raises the missing-surface error
    // itself. Checking here as well would raise it twice.
    Surface_DrawPart(surfaceArg(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), 1, 1, 0xFFFFFF, drawAlpha());
}

SURFACE_HANDLER(F_DrawSurfacePartExt)
{
    Surface_DrawPart(surfaceArg(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8),
                     Col(args, 9), F(args, 10));
}

SURFACE_HANDLER(F_DrawSurfaceGeneral)
{
    const CSurface* s = Surface_Find(existingSurfaceArg(args, 0));
    if (!s) return;
    // Arguments 10 to 13 are four separate colours, handed on in the script's order, and 14 is one
    // alpha for the whole quad.
    Draw_TextureGeneral(s->colour, F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8),
                        F(args, 9) * kRadians, Col(args, 10), Col(args, 11), Col(args, 12), Col(args, 13), F(args, 14));
}

// Tiles cover the room; without a room there is nothing to cover.
SURFACE_HANDLER(F_DrawSurfaceTiled)
{
    // Tested before the surface argument, so without a room even a missing surface raises nothing.
    if (!Room_Current) return;
    const int32_t id = existingSurfaceArg(args, 0);
    Surface_DrawTiled(id, F(args, 1), F(args, 2), 1, 1, 0, 0, float(Room_Current->width), float(Room_Current->height), 0xFFFFFF, drawAlpha());
}

SURFACE_HANDLER(F_DrawSurfaceTiledExt)
{
    if (!Room_Current) return;
    const int32_t id = existingSurfaceArg(args, 0);
    Surface_DrawTiled(id, F(args, 1), F(args, 2), F(args, 3), F(args, 4), 0, 0, float(Room_Current->width), float(Room_Current->height),
                      Col(args, 5), F(args, 6));
}

SURFACE_HANDLER(F_SurfaceGetpixel) { getPixel(result, args, false); }
SURFACE_HANDLER(F_SurfaceGetpixelExt) { getPixel(result, args, true); }

SURFACE_HANDLER(F_SurfaceCopy)
{
    const int32_t destination = existingSurfaceArg(args, 0);
    const int32_t source = existingSurfaceArg(args, 3);
    // The order is destination, x, y, source. Positions lose their fraction toward zero, so 3.7
    // becomes 3 and -0.5 becomes 0. If either surface is missing, copy finds no texture and draws
    // nothing.
    copy(destination, int(Arg_GetFloat(args, 1)), int(Arg_GetFloat(args, 2)), source, 0, 0, Surface_GetWidth(source), Surface_GetHeight(source));
}

SURFACE_HANDLER(F_SurfaceCopyPart)
{
    const int32_t destination = existingSurfaceArg(args, 0);
    const int32_t source = existingSurfaceArg(args, 3);
    copy(destination, int(Arg_GetFloat(args, 1)), int(Arg_GetFloat(args, 2)), source, int(Arg_GetFloat(args, 4)), int(Arg_GetFloat(args, 5)),
         int(Arg_GetFloat(args, 6)), int(Arg_GetFloat(args, 7)));
}

SURFACE_HANDLER(F_SurfaceSave) { save(args, "F_SurfaceSave", false); }
SURFACE_HANDLER(F_SurfaceSavePart) { save(args, "F_SurfaceSavePart", true); }

// Quads carry their corner number in the colours' lowest bits while this is on.
SURFACE_HANDLER(F_ShaderEnableCornerId) { Draw_State().cornerIds = Arg_GetBool(args, 0); }

// ---- animated GIFs -----------------------------------------------------------------
// Open GIFs by id: the encoder and the grow buffer the file is written into.
struct OpenGif {
    // A null encoder marks the slot as free; gif_open looks for that, and finishGif restores it.
    GifEncoder* encoder = nullptr;
    int32_t buffer = -1;
};
// The index in this list is the id a script holds. Opening a GIF can resize the list, so a pointer
// from gifArg must not be kept across handlers.
std::vector<OpenGif> s_gifs;

OpenGif* gifArg(const RValue* args)
{
    const int32_t id = Arg_GetInt32(args, 0);
    // Both bounds are tested before the slot is touched. An id that is out of range or already
    // finished gives null, and the callers then leave their result at -1.
    return id >= 0 && size_t(id) < s_gifs.size() && s_gifs[size_t(id)].encoder ? &s_gifs[size_t(id)] : nullptr;
}

// Writes the file into its buffer and frees the id; the buffer, or -1.
int32_t finishGif(OpenGif* gif)
{
    // The sink carries the buffer id and a flag. The flag is looked at only after the encoder has
    // finished, because the buffer may have gone while the GIF was open.
    ImageBufferSink target{gif->buffer, false};
    GifEncoder_Finish(gif->encoder, ImageSink{ImageBufferSink_Write, &target});
    GifEncoder_Destroy(gif->encoder);
    // Copied out first, since resetting the slot below puts its buffer back to -1.
    const int32_t buffer = gif->buffer;
    *gif = OpenGif{};
    // Raised after the slot is cleared, so the GIF id is free again whether or not the buffer was
    // there.
    if (target.missing) {
        Error_Raise("Illegal Buffer Index %d", buffer);
        return -1;
    }
    return buffer;
}

SURFACE_HANDLER(F_GifOpen)
{
    result = RValue_Number(-1);
    if (argc < 2) {
        Error_Raise("gif_open: must specify dimensions for gif");
        return;
    }
    const int32_t width = Arg_GetInt32(args, 0), height = Arg_GetInt32(args, 1);
    const int32_t background = argc > 2 ? Gif_CubeIndex(Arg_GetUInt32(args, 2)) : 0;
    // Takes the lowest free slot, so ids of finished GIFs are used again.
    size_t id = 0;
    while (id < s_gifs.size() && s_gifs[id].encoder) ++id;
    int32_t buffer = -1;
    // The length of the file isn't known in advance, so 16384 bytes is only a starting size for a
    // grow buffer.
    Buffer_Create(16384, BUFFER_KIND_GROW, 1, &buffer);
    GifEncoder* encoder = GifEncoder_Create(width, height, background);
    if (!encoder) return;
    // Reached with no free slot, so id is the first of the new ones. Sizes go 1, 2, 4, 8: with ids
    // 0 and 1 open, the next GIF gets id 2 and slot 3 is left free by its null encoder.
    if (id == s_gifs.size()) s_gifs.resize(s_gifs.empty() ? 1 : s_gifs.size() * 2);
    s_gifs[id] = OpenGif{encoder, buffer};
    result = RValue_Number(double(id));
}

SURFACE_HANDLER(F_GifAddSurface)
{
    result = RValue_Number(-1);
    OpenGif* gif = gifArg(args);
    const int32_t surface = surfaceArg(args, 1);
    GPUTexture* t = Surface_ColourTexture(surface);
    // A closed GIF or a missing surface is answered with -1 and no error.
    if (!gif || !t) return;
    if (t->format != 6) {
        DebugConsole.Output("gif_add_surface - can't add surface with format %s, must be %s\n", Surface_FormatName(t->format), Surface_FormatName(6));
        return;
    }
    const int32_t delay = Arg_GetInt32(args, 2);
    int32_t x = 0, y = 0, quality = -1;
    // The offsets are read as a pair, so a call with four arguments ignores the fourth. A quality
    // of -1 tells the encoder that none was given.
    if (argc == 5 || argc == 6) {
        x = Arg_GetInt32(args, 3);
        y = Arg_GetInt32(args, 4);
        if (argc == 6) quality = Arg_GetInt32(args, 5);
    }
    const int32_t width = Surface_GetWidth(surface), height = Surface_GetHeight(surface);
    uint8_t* pixels = GPUTexture_ReadPixels(t, 0, 0, width, height);
    if (!pixels) return;
    const int32_t added = GifEncoder_AddFrame(gif->encoder, pixels, width, height, x, y, delay, quality);
    // Freed before the outcome is tested, so both paths release it. The encoder must not keep a
    // pointer to these pixels.
    std::free(pixels);
    if (added < 0) {
        Error_Raise("Gif too small");
        return;
    }
    result = RValue_Number(0);
}

SURFACE_HANDLER(F_GifSaveBuffer)
{
    result = RValue_Number(-1);
    // The GIF id ends here and the buffer passes to the script, which has to delete it.
    if (OpenGif* gif = gifArg(args)) result = RValue_Number(finishGif(gif));
}

SURFACE_HANDLER(F_GifSave)
{
    result = RValue_Number(-1);
    OpenGif* gif = gifArg(args);
    if (!gif) return;
    // Read while the GIF is still open, because finishGif destroys the encoder and gives up the
    // slot.
    const char* name = Arg_GetString(args, 1);
    const int32_t buffer = finishGif(gif);
    if (CBuffer* b = Buffer_Get(buffer)) {
        b->Save(name, 0, -1);
        // The script never learns this buffer's id, so it has to be freed here.
        Buffer_Free(buffer);
    }
    result = RValue_Number(0);
}
} // namespace

void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha)
{
    const CSurface* s = Surface_Find(id);
    // NaN sizes fail the tests too.
    if (!s || !(width > 0) || !(height > 0) || s->width <= 0 || s->height <= 0) return;
    // The wanted size becomes a scale of the surface's own size: a 100 wide surface drawn 250 wide
    // gets 2.5. The test above keeps the divisors above zero.
    Draw_TextureExt(s->colour, 0, 0, x, y, width / float(s->width), height / float(s->height), 0, colour, alpha);
}

bool Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                      uint32_t colour, float alpha)
{
    const CSurface* s = Surface_Find(id);
    // Unlike the stretched and tiled versions, which skip a missing surface silently, this one
    // raises the error and reports false.
    if (!s) {
        Error_Raise(kMissingSurface);
        return false;
    }
    Draw_TexturePart(s->colour, left, top, width, height, x, y, xScale, yScale, 0, colour, alpha);
    return true;
}

void Surface_DrawTiled(int32_t id, float x, float y, float xScale, float yScale, float left, float top, float width, float height,
                       uint32_t colour, float alpha)
{
    if (const CSurface* s = Surface_Find(id)) Draw_TextureTiled(s->colour, 0, 0, x, y, xScale, yScale, true, true, left, top, width, height, colour, alpha);
}

void PixelResult_ToValue(RValue& result, const PixelResult& p, bool withAlpha)
{
    if (!p.isArray) {
        // The mask drops the alpha byte: 0xFF336699 becomes 0x336699. It goes through int64_t
        // because a number with a high alpha byte is too large for int32_t.
        result = RValue_Number(withAlpha ? p.number : double(int64_t(p.number) & 0xFFFFFF));
        return;
    }
    RValue_InitArray(&result);
    // Formats that don't fit in one number give an array: four values with alpha, or the first
    // three without.
    for (int i = 0; i < (withAlpha ? 4 : 3); ++i) {
        const RValue v = RValue_Number(p.values[i]);
        RValue_ArraySet(&result, &v, nullptr, i);
    }
}

void Surface_DropGifs()
{
    for (OpenGif& gif : s_gifs)
        if (gif.encoder) {
            // Only open GIFs are visited. Their buffers were never handed to a script, so they are
            // freed along with the encoders.
            GifEncoder_Destroy(gif.encoder);
            Buffer_Free(gif.buffer);
        }
    // Ids start from 0 again, and a second call finds nothing to free, which matters because
    // module shutdown calls this too.
    s_gifs.clear();
}

void Surface_InitFunctions()
{
    // The last column is the argument count. The entries with -1 take a varying number, and their
    // handlers look at argc themselves.
    static const BuiltinFunction kBuiltins[] = {
        {"surface_create", F_SurfaceCreate, -1},
        {"surface_create_ext", F_SurfaceCreateExt, 3},
        {"surface_format_is_supported", F_SurfaceFormatIsSupported, 1},
        {"surface_get_format", F_SurfaceGetFormat, 1},
        {"surface_resize", F_SurfaceResize, 3},
        {"surface_free", F_SurfaceFree, 1},
        {"surface_exists", F_SurfaceExists, 1},
        {"surface_get_width", F_SurfaceGetWidth, 1},
        {"surface_get_height", F_SurfaceGetHeight, 1},
        {"surface_get_texture", F_SurfaceGetTexture, 1},
        {"surface_get_texture_depth", F_SurfaceGetTextureDepth, 1},
        {"surface_set_target", F_SurfaceSetTarget, -1},
        {"surface_set_target_ext", F_SurfaceSetTargetExt, 2},
        {"surface_get_target", F_SurfaceGetTarget, 0},
        {"surface_get_target_ext", F_SurfaceGetTargetExt, 1},
        {"surface_get_target_depth", F_SurfaceGetTargetDepth, 0},
        {"surface_reset_target", F_SurfaceResetTarget, 0},
        {"surface_depth_disable", F_SurfaceDepthDisable, 1},
        {"surface_get_depth_disable", F_SurfaceGetDepthDisable, 0},
        {"surface_has_depth", F_SurfaceHasDepth, 1},
        {"draw_surface", F_DrawSurface, 3},
        {"draw_surface_ext", F_DrawSurfaceExt, 8},
        {"draw_surface_stretched", F_DrawSurfaceStretched, 5},
        {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7},
        {"draw_surface_part", F_DrawSurfacePart, 7},
        {"draw_surface_part_ext", F_DrawSurfacePartExt, 11},
        {"draw_surface_general", F_DrawSurfaceGeneral, 15},
        {"draw_surface_tiled", F_DrawSurfaceTiled, 3},
        {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7},
        {"surface_getpixel", F_SurfaceGetpixel, 3},
        {"surface_getpixel_ext", F_SurfaceGetpixelExt, 3},
        {"surface_copy", F_SurfaceCopy, 4},
        {"surface_copy_part", F_SurfaceCopyPart, 8},
        {"surface_save", F_SurfaceSave, 2},
        {"surface_save_part", F_SurfaceSavePart, 6},
        {"shader_enable_corner_id", F_ShaderEnableCornerId, 1},
    };
    Function_AddTable(kBuiltins);
}

void Surface_InitGifFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"gif_add_surface", F_GifAddSurface, 3},
        {"gif_save", F_GifSave, 2},
        {"gif_save_buffer", F_GifSaveBuffer, 1},
        {"gif_open", F_GifOpen, -1},
    };
    Function_AddTable(kBuiltins);
}
