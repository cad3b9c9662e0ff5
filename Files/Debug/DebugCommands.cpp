// The IDE's inspection commands: each reads its request from the packet
// (every count checked against the bytes present) and appends its answer
// to the reply.
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/IO/Files.h"
#include "Files/Script/Script.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Command 1: the status the IDE polls.
void WriteStatus(DebugReader& in, DebugWriter& out)
{
    DebuggerState& d = Debugger_State();
    const uint32_t echo = in.U32("echo word");
    const int32_t flags = in.S32("status flags");
    out.U32(d.paused ? 1 : 0);
    out.U32(echo);
    out.U32(uint32_t(d.samples.size()));
    for (float f : d.samples) out.F32(f);
    d.samples.clear();
    out.S32(BuiltinHost_Fps());
    Debug_WriteMemory(out);
    out.U16(uint16_t(d.messages.size()));
    for (const DebugMessage& m : d.messages) {
        out.U16(uint16_t(m.kind));
        out.Text(m.text.c_str());
    }
    d.messages.clear();
    out.Text("");
    d.pacingOff = (flags & 2) != 0;
    Profiler_SetEnabled((flags & 1) != 0);
    Profiler_SendToDebugger(out);
}

// Command 16: a page of 1,024 bytes of each buffer asked for (the last
// page for one past the end).
void ReadBuffers(DebugReader& in, DebugWriter& out)
{
    const uint32_t count = in.Count("buffer count", 8);
    out.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t index = in.S32("buffer index");
        const uint32_t page = in.U32("buffer page");
        out.U32(uint32_t(index));
        CBuffer* b = Buffer_Get(index);
        if (!b) {
            out.U32(0xFFFFFFFFu);
            continue;
        }
        const uint64_t size = uint64_t(std::max(b->Size(), 0));
        uint64_t offset = uint64_t(page) * 1024;
        if (offset >= size) offset = size ? ((size - 1) / 1024) * 1024 : 0;
        const uint64_t bytes = std::min<uint64_t>(size - offset, 1024);
        out.U32(uint32_t(size));
        out.U32(uint32_t(b->Type()));
        out.U32(uint32_t(b->Alignment()));
        out.U32(uint32_t(b->Position()));
        out.U32(uint32_t(offset));
        out.U32(uint32_t(bytes));
        out.Bytes(b->Data() + offset, size_t(bytes));
    }
}

constexpr int32_t kRgba8 = 6;

// The texture an item of command 18 names: a surface's colour texture (id
// kind 0) or a texture index; -1 for none.
int32_t PixelTexture(int32_t id, uint32_t idKind)
{
    if (idKind != 0) return id;
    for (const auto& [surface, texture] : Surface_List())
        if (surface == id) return texture;
    return -1;
}

// One pixel block: the texture's RGBA bytes read back whole, or -1 when
// there is no device, no such texture loaded, another format or no bytes.
void WritePixels(DebugWriter& out, int32_t id, uint32_t idKind)
{
    const int32_t index = PixelTexture(id, idKind);
    GPUTexture* t = index >= 0 && Graphics_HasDevice() && Texture_PageLoaded(index) ? Texture_GetSlot(index) : nullptr;
    if (!t || t->format != kRgba8 || t->width <= 0 || t->height <= 0) {
        out.S32(-1);
        return;
    }
    const uint64_t bytes = uint64_t(t->width) * uint64_t(t->height) * 4;
    uint8_t* pixels = bytes <= 0xFFFFFFFFu ? GPUTexture_ReadPixels(t, 0, 0, t->width, t->height) : nullptr;
    if (!pixels) {
        out.S32(-1);
        return;
    }
    out.S32(index);
    out.S32(idKind == 0 ? id : -1);
    out.U32(uint32_t(t->width));
    out.U32(uint32_t(t->height));
    out.U32(uint32_t(bytes));
    out.Bytes(pixels, size_t(bytes));
    std::free(pixels);
}

// Command 18: texture pixels by surface id or texture index.
void ReadTextures(DebugReader& in, DebugWriter& out)
{
    const uint32_t count = in.Count("texture count", 8);
    out.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t id = in.S32("texture id");
        const uint32_t idKind = in.U32("texture id kind");
        WritePixels(out, id, idKind);
    }
}

// Command 22: each flex-panel node as the members of a new struct made from
// it, through the UI module's built-in (the node table is its own): a
// handle whose low 32 bits name no live node answers 0.
void ReadFlexPanels(DebugReader& in, DebugWriter& out)
{
    const uint32_t count = in.Count("node count", 8);
    out.U32(count);
    int index = -1;
    const bool built = Function_FindIndex("flexpanel_node_get_struct", &index);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t node = in.U64("node index");
        out.U64(node);
        RValue result = RValue_Undefined();
        if (built) {
            RValue arg = RValue_Ref(REFTAG_FLEXPANEL, int32_t(uint32_t(node)));
            const BuiltinFunction* saved = g_CurrentFunction;
            g_CurrentFunction = &g_Functions[index];
            g_Functions[index].handler(result, nullptr, nullptr, 1, &arg);
            g_CurrentFunction = saved;
        }
        if (result.Kind() != VALUE_OBJECT || !result.obj) {
            ValueFree(&result);
            out.U32(0);
            continue;
        }
        out.U32(1);
        Debug_WriteStruct(out, result.obj);
        ValueFree(&result);
    }
}

// Command 15: the instance the IDE picked.
void WritePicked(DebugReader&, DebugWriter& out) { out.U32(uint32_t(Debugger_State().pickedInstance)); }

struct Command {
    int32_t number;
    void (*run)(DebugReader& in, DebugWriter& out);
};

const Command kCommands[] = {
    {1, WriteStatus},
    {7, Debug_ReadInstances},
    {8, Debug_ReadStructs},
    {10, Debug_ReadWatches},
    {11, Debug_WriteState},
    {12, Debug_ReadArrays},
    {13, Debug_ReadDataStructures},
    {15, WritePicked},
    {16, ReadBuffers},
    {17, Debug_SetDsValue},
    {18, ReadTextures},
    {22, ReadFlexPanels},
};

} // namespace

bool Debug_ReadCommand(int32_t command, DebugReader& in, DebugWriter& out)
{
    for (const Command& c : kCommands) {
        if (c.number != command) continue;
        c.run(in, out);
        return true;
    }
    return false;
}
