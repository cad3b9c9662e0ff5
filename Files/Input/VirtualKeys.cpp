// Virtual keys: the table, the per-frame hit test against the previous
// frame's touches, drawing the shown keys, and the virtual_key_* built-ins.
#include "Files/Input/VirtualKeys.h"

#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "Files/Script/Script.h"

#include <cstring>

namespace {
// Keeps a fixed table of touch rectangles and turns the touches on them into key and mouse button
// input. The script built-ins fill and flag records in the one shared table, s_vk, and the
// per-frame update tests touches against it. That update compares the hits with those remembered
// from its last run, so that presses and releases come out as single events. Drawing uses the same
// host transform the other way round, from GUI to window. Saving writes the table out, while
// loading fills a separate array that replaces the table only when applied.
struct VirtualKeyTable {
    VirtualKey keys[kVirtualKeys];
    bool wasHit[kVirtualKeys];
    VirtualKeyTable()
    {
        std::memset(keys, 0, sizeof keys);
        std::memset(wasHit, 0, sizeof wasHit);
        // virtual_key_add builds its handle from this index, so it must equal the record's
        // position; adding and deleting leave it alone.
        for (int i = 0; i < kVirtualKeys; ++i) keys[i].index = uint16_t(i);
    }
};
VirtualKeyTable s_vk;

// The window-to-GUI transform the host gives (the identity without one):
// GUI x = (window x - offsetX) * scaleX, and y likewise.
struct GuiTransform {
    float scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
};
GuiTransform guiTransform()
{
    GuiTransform t;
    // Without a hook the defaults stand, which leaves window coordinates unchanged.
    if (Input_HostHooks().guiTransform) Input_HostHooks().guiTransform(&t.scaleX, &t.scaleY, &t.offsetX, &t.offsetY);
    return t;
}

// Half-open on both axes: left 10 and width 20 give right 30, so x = 29 hits and x = 30 does not.
// A key of zero or negative size is never hit.
bool holds(const VirtualKey& k, int x, int y) { return k.left <= x && x < k.right && k.top <= y && y < k.bottom; }

// The record a script handle names; raises for a handle outside 1..128 (an
// unused record is still named).
VirtualKey* keyArg(RValue* args)
{
    const int index = Arg_GetInt32(args, 0) - 1;
    if (index < 0 || index >= kVirtualKeys) {
        Error_Raise("Illegal virtual key handle");
        return nullptr;
    }
    return &s_vk.keys[index];
}

// Takes the first record whose flags are all clear, so a deleted key's handle can be given out
// again. The result stays -1 when the table is full. A new key is not drawn until
// virtual_key_show.
void F_VirtualKeyAdd(RValue& r, CInstance*, CInstance*, int, RValue* args)
{
    r = RValue_Number(-1);
    for (VirtualKey& k : s_vk.keys) {
        if (k.flags) continue;
        k.left = Arg_GetInt32(args, 0);
        k.top = Arg_GetInt32(args, 1);
        k.width = Arg_GetInt32(args, 2);
        k.height = Arg_GetInt32(args, 3);
        k.key = Arg_GetInt32(args, 4);
        // Added as unsigned because signed overflow is undefined; a sum past the int32 range wraps
        // instead.
        k.right = int32_t(uint32_t(k.left) + uint32_t(k.width));
        k.bottom = int32_t(uint32_t(k.top) + uint32_t(k.height));
        k.reserved[0] = k.reserved[1] = 0;
        k.button = 0;
        k.flagsHigh = 0;
        k.flags = kVirtualKeyInUse;
        r = RValue_Number(k.index + 1);
        return;
    }
}
void F_VirtualKeyDelete(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    if (VirtualKey* k = keyArg(args)) k->flags = k->flagsHigh = 0;
}
void F_VirtualKeyShow(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    if (VirtualKey* k = keyArg(args)) k->flags |= kVirtualKeyShown;
}
void F_VirtualKeyHide(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    if (VirtualKey* k = keyArg(args)) k->flags &= uint8_t(~kVirtualKeyShown);
}
} // namespace

void VirtualKeys_Update(TouchPointer* previousPointers)
{
    bool hit[kVirtualKeys] = {};
    const GuiTransform t = guiTransform();
    for (int p = 0; p < kTouchPointers; ++p) {
        TouchPointer& pointer = previousPointers[p];
        if (!(pointer.state & kTouchInUse)) continue;
        // With offset 10 and scale 0.5, window x 110 becomes GUI x 50. The cast truncates toward
        // zero.
        const int x = int((float(pointer.x) - t.offsetX) * t.scaleX), y = int((float(pointer.y) - t.offsetY) * t.scaleY);
        // The search does not stop at the first match, so one touch hits every overlapping key.
        for (int i = 0; i < kVirtualKeys; ++i)
            if ((s_vk.keys[i].flags & kVirtualKeyInUse) && holds(s_vk.keys[i], x, y)) hit[i] = true;
        pointer.state = 0;
    }
    InputState& f = Input_Frame();
    for (int i = 0; i < kVirtualKeys; ++i) {
        const VirtualKey& k = s_vk.keys[i];
        // Must be worked out before wasHit is overwritten on the next line, or no change would
        // ever be seen.
        const bool changed = hit[i] != s_vk.wasHit[i];
        s_vk.wasHit[i] = hit[i];
        if (!(k.flags & kVirtualKeyInUse)) continue;
        if (k.key != 0) {
            // A code outside the key table presses nothing.
            if (k.key < 1 || k.key > 255) continue;
            // Down is set again on every frame of the hit, pressed only on the first. Without a
            // hit, down is cleared just once, on the change, so an idle virtual key does not
            // disturb the same key held by other input.
            if (hit[i]) {
                f.keyDown[k.key] = 1;
                if (changed) f.keyPressed[k.key] = 1;
            } else if (changed) {
                f.keyDown[k.key] = 0;
                f.keyReleased[k.key] = 1;
            }
        } else if (k.button >= 1 && k.button <= kInputButtons) {
            // Buttons count from 1 but their slots from 0: button 1 uses slot 0.
            const int b = k.button - 1;
            // Down from the frame after the press, while the key stays hit.
            if (hit[i] && changed) f.buttonPressed[0][b] = 1;
            else if (hit[i]) f.buttonDown[0][b] = 1;
            else if (changed) f.buttonReleased[0][b] = 1;
        }
    }
}

void VirtualKeys_DeleteAll()
{
    for (VirtualKey& k : s_vk.keys) k.flags = k.flagsHigh = 0;
}

void VirtualKeys_Draw()
{
    bool any = false;
    for (const VirtualKey& k : s_vk.keys) any = any || (k.flags & kVirtualKeyShown);
    int width = 0, height = 0;
    const InputHostHooks& hooks = Input_HostHooks();
    if (!any || !Graphics_HasDevice() || !hooks.clientSize || !hooks.clientSize(&width, &height)) return;
    // Window pixels, as the GUI passes draw; GUI corners map back through
    // the window-to-GUI transform.
    const GuiTransform t = guiTransform();
    // The corners are divided by these factors below.
    if (t.scaleX == 0 || t.scaleY == 0) return;
    Graphics_SetViewport(0, 0, width, height);
    Graphics_SetViewArea(0, 0, float(width), float(height), 0);
    DrawState& state = Draw_State();
    // The draw state is shared, so the depth is put back after the last key.
    const float depth = state.depth;
    state.depth = 0.5f;
    const float uv[8] = {};
    const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (const VirtualKey& k : s_vk.keys) {
        if (!(k.flags & kVirtualKeyShown)) continue;
        // Inverse of the hit test's mapping: GUI x 50 with scale 0.5 and offset 10 gives window x
        // 110.
        const float x0 = float(k.left) / t.scaleX + t.offsetX, y0 = float(k.top) / t.scaleY + t.offsetY;
        const float x1 = float(k.right) / t.scaleX + t.offsetX, y1 = float(k.bottom) / t.scaleY + t.offsetY;
        const float xy[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
        Draw_TexturedQuad(Graphics_WhiteTexture(), xy, uv, white);
    }
    state.depth = depth;
}

void VirtualKeys_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"virtual_key_add", F_VirtualKeyAdd, 5},
        {"virtual_key_delete", F_VirtualKeyDelete, 1},
        {"virtual_key_show", F_VirtualKeyShow, 1},
        {"virtual_key_hide", F_VirtualKeyHide, 1},
    };
    Function_AddTable(kBuiltins);
}

// ---- Saved games --------------------------------------------------------------

namespace {
constexpr int32_t kInputSectionTag = 854;
}

void VirtualKeys_SaveState(CBufferBase* b)
{
    b->WriteNumber(BUFFER_S32, kInputSectionTag);
    b->WriteNumber(BUFFER_S32, kVirtualKeys);
    for (const VirtualKey& k : s_vk.keys) {
        b->WriteNumber(BUFFER_S16, k.flags | (k.flagsHigh << 8));
        b->WriteNumber(BUFFER_S16, k.index);
        // VirtualKeys_LoadState reads these ten fields in the same order; change both together.
        for (int32_t v : {k.left, k.top, k.right, k.bottom, k.width, k.height, k.reserved[0], k.reserved[1], k.key, k.button})
            b->WriteNumber(BUFFER_S32, v);
    }
}

// On failure keys may already be partly filled, so apply them only after a true result.
bool VirtualKeys_LoadState(SaveReader& in, VirtualKey* keys)
{
    if (in.S32() != kInputSectionTag) return false;
    // The table has a fixed number of records: another count is not ours.
    if (in.S32() != kVirtualKeys || !in.Ok()) return false;
    for (int i = 0; i < kVirtualKeys; ++i) {
        VirtualKey& k = keys[i];
        // Made unsigned before it is split, so that a negative value cannot carry its sign into
        // the shift: -32767 is 0x8001, giving flags 1 and flagsHigh 0x80.
        const uint16_t word = uint16_t(in.S16());
        k.flags = uint8_t(word & 0xFF);
        k.flagsHigh = uint8_t(word >> 8);
        // The index is the record's place; a handle is always index + 1.
        in.S16();
        k.index = uint16_t(i);
        for (int32_t* v : {&k.left, &k.top, &k.right, &k.bottom, &k.width, &k.height, &k.reserved[0], &k.reserved[1], &k.key,
                           &k.button})
            *v = in.S32();
    }
    return in.Ok();
}

void VirtualKeys_ApplyState(const VirtualKey* keys)
{
    // Copies the whole table, so keys must hold all kVirtualKeys records.
    std::memcpy(s_vk.keys, keys, sizeof s_vk.keys);
    // Old hits do not belong to the new keys; a touch already resting on one counts as a fresh
    // press at the next update.
    std::memset(s_vk.wasHit, 0, sizeof s_vk.wasHit);
}
