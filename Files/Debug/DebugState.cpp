// The VM state record (command 11): where the paused game stands (the
// running code and instruction, self and other, the locals, the call
// chain with each call's arguments and locals), then the globals, the
// data-structure tables, the room's instances and the error that holds the
// game, each part as the request's flags ask.
#include "Files/Debug/Debugger.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include "Platform/MemoryManager.h"

#include <algorithm>

namespace {

constexpr int kSavedCallsPerFrame = 100;
constexpr int64_t kLinkReceiveBuffer = 65536;

// self or other: an instance by id, anything else as a value.
void WriteTarget(DebugWriter& out, CInstance* target)
{
    CScriptObject* o = target;
    if (o && o->m_kind == OBJKIND_INSTANCE) {
        out.U32(uint32_t(target->id));
        return;
    }
    out.U32(0xFFFFFFFFu);
    RValue v = RValue_Unset();
    if (o) {
        v.kind = VALUE_OBJECT;
        v.obj = o;
    }
    Debug_WriteValue(out, &v);
}

void WriteArgs(DebugWriter& out, const RValue* args, int argc)
{
    if (!args || argc < 0) argc = 0;
    out.U32(uint32_t(argc));
    for (int i = 0; i < argc; ++i) Debug_WriteValue(out, &args[i]);
}

struct CallRecords {
    DebugWriter* out;
    bool locals;
    uint32_t count = 0;
    bool first = true;
};

void WriteCallstack(DebugWriter& out, bool on)
{
    if (!on) {
        out.U32(0xFFFFFFFFu);
        return;
    }
    const VMFrame* f = g_CurrentFrame;
    WriteArgs(out, f ? f->args : nullptr, f ? f->argc : 0);
    const size_t countAt = out.Position();
    out.U32(0);
    CallRecords records{&out, true};
    // Every place of the chain but the innermost (the state record's own).
    VM_WalkCallSites(kSavedCallsPerFrame, [](const VMCallSite& site, void* user) {
        auto* r = static_cast<CallRecords*>(user);
        if (r->first) {
            r->first = false;
            return true;
        }
        DebugWriter& w = *r->out;
        w.U64(Debug_CodeAddress(site.code));
        w.U32(uint32_t(site.offset));
        WriteTarget(w, site.self);
        WriteTarget(w, site.other);
        WriteArgs(w, site.args, site.argc);
        Debug_WriteObjectVars(w, site.locals, r->locals);
        ++r->count;
        return true;
    }, &records);
    out.Patch32(countAt, records.count);
}

// A global variable of the game's own: set, and no method or native
// object.
bool IsShownGlobal(const SlotMapEntry& e)
{
    if (e.cell->Kind() == VALUE_UNSET || e.id < VARIABLE_USER_BASE) return false;
    if (e.cell->Kind() != VALUE_OBJECT) return true;
    const CScriptObject* o = e.cell->obj;
    return o && o->m_kind != OBJKIND_METHOD && o->m_kind != OBJKIND_NATIVE;
}

// A global by its index among the dump's names while the dump named it,
// else -1 and its name.
void WriteGlobalName(DebugWriter& out, int32_t id)
{
    if (id < Debugger_State().firstUnnamedSlot) {
        out.S32(id - VARIABLE_USER_BASE);
        return;
    }
    out.S32(-1);
    out.Text(Variable_GetName(id));
}

void WriteGlobals(DebugWriter& out, bool on)
{
    const size_t countAt = out.Position();
    out.U32(0);
    const SlotMap* map = on && g_GlobalInstance ? g_GlobalInstance->m_members : nullptr;
    out.Patch32(countAt, Debug_WriteMembers(out, map, IsShownGlobal, WriteGlobalName));
}

void WriteDsCounts(DebugWriter& out)
{
    out.U32(uint32_t(g_Ds.lists.count));
    out.U32(uint32_t(g_Ds.stacks.count));
    out.U32(uint32_t(g_Ds.maps.count));
    out.U32(uint32_t(g_Ds.queues.count));
    out.U32(uint32_t(g_Ds.priorities.count));
    out.U32(uint32_t(g_Ds.grids.count));
}

void WriteInstanceList(DebugWriter& out, bool on)
{
    const size_t countAt = out.Position();
    out.U32(0);
    uint32_t n = 0;
    for (CInstance* i = on && Room_Current ? Room_Current->activeFirst : nullptr; i; i = i->roomNext) {
        out.U32(uint32_t(i->id));
        out.U32(uint32_t(i->objectIndex));
        ++n;
    }
    out.Patch32(countAt, n);
}

// Render states 1 to 37, the draw colour and alpha, and a zero word.
void WriteGraphicsState(DebugWriter& out, bool on)
{
    if (!on) {
        out.U32(0);
        return;
    }
    constexpr uint32_t kWords = 40;
    out.U32(kWords);
    for (int id = 1; id <= 37; ++id) out.U32(uint32_t(RenderStateManager::GetRenderState(id)));
    const DrawState& draw = Draw_State();
    out.U32(draw.colour & 0x00FFFFFFu);
    out.U32(draw.alpha);
    out.U32(0);
}

// The texture slots in use, then every surface with its colour texture.
void WriteTextureList(DebugWriter& out, bool on)
{
    if (!on) {
        out.U32(0);
        out.U32(0);
        return;
    }
    std::vector<int32_t> used;
    for (int i = 0; i < Texture_Count(); ++i)
        if (Texture_GetSlot(i)) used.push_back(i);
    const auto surfaces = Surface_List();
    out.U32(uint32_t(used.size()));
    out.U32(uint32_t(surfaces.size()));
    for (int32_t t : used) out.S32(t);
    for (const auto& [id, texture] : surfaces) {
        out.S32(id);
        out.S32(texture);
    }
}

} // namespace

void Debug_WriteMemory(DebugWriter& out)
{
    int64_t used = 0, freePooled = 0, peak = 0;
    MemoryManager_GetStats(&used, &freePooled, &peak);
    // The link's own buffers are left out of the figure, which stays
    // within 0 .. 0xFFFFFFFF instead of wrapping.
    const int64_t inUse = used - kLinkReceiveBuffer - int64_t(Debugger_State().reply.capacity());
    out.U32(uint32_t(std::clamp<int64_t>(inUse, 0, 0xFFFFFFFFll)));
    out.U64(uint64_t(std::max<int64_t>(freePooled, 0)));
}

void Debug_WriteState(DebugReader& in, DebugWriter& out)
{
    DebuggerState& d = Debugger_State();
    const int32_t flags = in.S32("state flags");
    ErrorSuppression quiet(true);
    out.U32(d.paused ? 1 : 0);
    if (!d.paused) {
        WriteGlobals(out, flags & 8);
        WriteDsCounts(out);
        WriteInstanceList(out, flags & 1);
        return;
    }
    Debug_WriteMemory(out);
    if (const VMFrame* f = g_CurrentFrame) {
        out.U64(Debug_CodeAddress(f->code));
        out.U32(uint32_t(VM_CurrentOffset(f)));
        WriteTarget(out, f->self);
        WriteTarget(out, f->other);
        Debug_WriteObjectVars(out, f->locals, flags & 16);
        CScriptObject* self = f->self;
        if ((flags & 32) && self && self->m_kind == OBJKIND_INSTANCE) {
            out.U32(1);
            Debug_WriteInstance(out, f->self);
        } else {
            out.U32(0);
        }
        WriteCallstack(out, flags & 64);
    } else {
        out.U64(~uint64_t(0));
    }
    WriteGlobals(out, flags & 8);
    out.Text("");
    WriteDsCounts(out);
    WriteInstanceList(out, flags & 1);
    WriteGraphicsState(out, flags & 2);
    WriteTextureList(out, flags & 4);
    out.Text(d.errorText.c_str());
    d.errorText.clear();
}
