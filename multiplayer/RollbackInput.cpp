// The input of a rollback game: the definition made from a script's struct,
// the local controls packed by it every simulated step, the per-player
// buffers, and each player's input decoded into a struct for scripts.
#include "multiplayer/RollbackGame.h"

#include "Files/Input/Input.h"
#include <algorithm>
#include <cstring>

namespace {

// A buffer already of the right size keeps its bytes; a change of size zeroes all of it, the old
// part too. Going from 2 to 3 bytes gives three zeros, because bits packed for another size have
// no meaning here.
void Resize(std::vector<uint8_t>& buffer, size_t size)
{
    if (buffer.size() != size) buffer.assign(size, 0);
}

// The members of a struct, in its table order.
template <class F> void EachMember(CScriptObject* object, F each)
{
    // A null object or one without a table makes no calls, which the callers notice as an empty
    // definition.
    const SlotMap* map = object ? object->m_members : nullptr;
    if (!map) return;
    for (int32_t i = 0; i < map->capacity; ++i) {
        const SlotMapEntry& e = map->entries[i];
        // Free slots have hash 0, and a removed variable may keep its cell with an unset value;
        // neither counts as a member.
        if (e.hash && e.cell && e.cell->Kind() != VALUE_UNSET) each(Variable_GetName(e.id), e.cell);
    }
}

bool IsNumber(const RValue* v)
{
    const uint32_t k = v->Kind();
    return k == VALUE_NUMBER || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

// Gamepad 0 when a pad is connected there; every gamepad read goes to it.
CGamepad* Pad()
{
    CGamepad* pad = Gamepad_Get(0);
    return pad && pad->connected ? pad : nullptr;
}
bool IsPadAnalogue(int32_t code) { return code == INPUT_CODE_PAD_ANALOGUE_L || code == INPUT_CODE_PAD_ANALOGUE_R; }
bool IsPadAxis(int32_t code) { return code >= INPUT_CODE_PAD_AXIS_FIRST && code <= INPUT_CODE_PAD_AXIS_LAST; }
// An analogue button's value or an axis (dead zone applied, the y axes
// inverted) of gamepad 0.
float PadAnalogue(const CGamepad* pad, int32_t code) { return pad->ButtonValue(Gamepad_MapConstant(0, code)); }
float PadAxis(const CGamepad* pad, int32_t code) { return pad->AxisValue(Gamepad_MapAxisConstant(0, code)); }

// Buttons count from 1 while the array counts from 0, so button 1 reads buttonDown[0][0]. A number
// outside the range is simply not held.
bool MouseHeld(int32_t button) { return button >= 1 && button <= kInputButtons && Input_Frame().buttonDown[0][button - 1]; }

// The packed value of a control now.
uint32_t ControlValue(int32_t code)
{
    // The mouse buttons take codes 1 to 5 out of the middle of the keyboard's 0 to 255, so they
    // must be tested apart from the keys.
    if (code >= 1 && code <= 5) return MouseHeld(code) ? 1 : 0;
    if (code == 0 || (code >= 6 && code <= 255)) return Keyboard_Held(code) ? 1 : 0;
    const InputState& f = Input_Frame();
    switch (code) {
    case INPUT_CODE_MOUSE_ROOM_X:
    case INPUT_CODE_MOUSE_ROOM_Y: {
        // The window position stands in when no host converts it, so both kinds of mouse code then
        // give the same numbers.
        int x = f.mouseX, y = f.mouseY;
        const RollbackHostOps* host = Rollback_Game().host;
        if (host && host->mouseToRoom) host->mouseToRoom(f.mouseX, f.mouseY, &x, &y);
        return (uint32_t)(code == INPUT_CODE_MOUSE_ROOM_X ? x : y);
    }
    case INPUT_CODE_MOUSE_WINDOW_X: return (uint32_t)f.mouseX;
    case INPUT_CODE_MOUSE_WINDOW_Y: return (uint32_t)f.mouseY;
    case INPUT_CODE_WHEEL_UP: return f.wheelUp[0] ? 1 : 0;
    case INPUT_CODE_WHEEL_DOWN: return f.wheelDown[0] ? 1 : 0;
    default: break;
    }
    // Gamepads: nothing is read without one (buttons 0, axes at their low end).
    const CGamepad* pad = Pad();
    if (!pad) return 0;
    if (InputCode_IsPadButton(code)) return pad->ButtonDown(Gamepad_MapConstant(0, code)) ? 1 : 0;
    // The fraction is cut to a whole step and clamped, so that a reading outside 0 to 1 cannot
    // leave the packed range.
    if (IsPadAnalogue(code))
        return (uint32_t)std::clamp((int32_t)(PadAnalogue(pad, code) * (float)kInputAnalogueRange), 0, kInputAnalogueRange);
    // An axis runs from -1 to 1 and is shifted to be unsigned: -1 packs as 0, the centre as half
    // of kInputAxisRange and 1 as the full range. GetPlayerInput undoes this.
    if (IsPadAxis(code))
        return (uint32_t)std::clamp((int32_t)((PadAxis(pad, code) + 1.0f) * (float)kInputAxisRange * 0.5f), 0,
                                    kInputAxisRange);
    return 0;
}

void SetReal(CScriptObject* o, const std::string& name, float value, bool merge)
{
    // Several controls may share a label, and a non-zero value already stored wins over later
    // ones. With "left" on keys 37 and 65, holding only 37 stores 1 first, and the 0 of key 65
    // does not erase it.
    if (merge) {
        const RValue* held = o->FindMember(name.c_str());
        if (held && held->Kind() == VALUE_NUMBER && held->real != 0) return;
    }
    const RValue v = RValue_Number(value);
    o->SetMember(name.c_str(), &v, 0);
}

} // namespace

// The walk over the members cannot be stopped from inside, so the callback only notes the first
// bad label and ignores what follows. Errors are raised after the walk, and the definition in use
// is touched only once all values have passed.
void RollbackInput_Define(CScriptObject* definition)
{
    std::vector<InputEntry> candidates;
    bool any = false;
    bool bad = false;
    std::string badLabel;
    EachMember(definition, [&](const char* name, const RValue* v) {
        // Set before the value is looked at, so a label holding an empty array counts as a member
        // although it adds no candidate.
        any = true;
        if (bad) return;
        if (v->Kind() == VALUE_ARRAY && v->arr) {
            // Each element becomes an entry of its own under the same label: left: [37, 65] gives
            // two entries "left", which SetReal merges again on decoding.
            for (int32_t k = 0; k < v->arr->length; ++k) {
                if (!IsNumber(&v->arr->elements[k])) {
                    bad = true;
                    badLabel = name;
                    return;
                }
                candidates.push_back({name, (int32_t)RValue_ToInt64(&v->arr->elements[k])});
            }
        } else if (IsNumber(v)) {
            candidates.push_back({name, (int32_t)RValue_ToInt64(v)});
        } else {
            bad = true;
            badLabel = name;
        }
    });
    if (!any) {
        Error_Raise("Empty input definition.");
        return;
    }
    if (bad) {
        Error_Raise("Input definition with label %s is not a real value or array of reals.", badLabel.c_str());
        return;
    }
    std::string error;
    if (!Rollback_Game().inputs.definition.Replace(candidates, &error, [](const InputEntry& e, int32_t bits) {
            DebugConsole.Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", e.label.c_str(),
                                e.code, bits);
        }))
        Error_Raise("%s", error.c_str());
}

// Unlike the real definition, a mock takes one code per label; an array is refused as a non-real
// value.
void RollbackInput_DefineMock(int32_t player, CScriptObject* definition)
{
    std::vector<InputEntry> entries;
    bool bad = false;
    EachMember(definition, [&](const char* name, const RValue* v) {
        if (bad) return;
        if (!IsNumber(v)) {
            bad = true;
            return;
        }
        entries.push_back({name, (int32_t)RValue_ToInt64(v)});
        DebugConsole.Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", name,
                            entries.back().code, player);
    });
    // A bad first member also leaves the list empty, so bad is tested here to let that case reach
    // its own error below.
    if (entries.empty() && !bad) {
        Error_Raise("Empty mock input definition for player_id %d.", player);
        return;
    }
    if (bad) {
        Error_Raise("Mock definition contains non-real value.");
        return;
    }
    // Replaces the player's whole earlier mock list. The error paths return before this, so a
    // refused definition leaves the old list in force.
    Rollback_Game().inputs.mocks[player] = entries;
}

void RollbackInput_SetDefaultDefinition() { Rollback_Game().inputs.definition.SetDefaultWhenEmpty(); }

// The sizes come from the definition, so it must be settled first. With 3 bytes per player and 4
// players, local holds 3 bytes and each sync buffer 12.
void RollbackInput_AllocateBuffers(int32_t players)
{
    RollbackInputs& in = Rollback_Game().inputs;
    const size_t per = (size_t)in.definition.BytesPerPlayer();
    in.slots = std::max(players, 0);
    Resize(in.local, per);
    // Players that remain keep their buffers here, and the loops below clear only those whose size
    // differs; repeating the call with the same sizes loses no input.
    in.current.resize((size_t)in.slots);
    in.previous.resize((size_t)in.slots);
    for (auto& b : in.current) Resize(b, per);
    for (auto& b : in.previous) Resize(b, per);
    Resize(in.sync, per * (size_t)in.slots);
    Resize(in.previousSync, per * (size_t)in.slots);
}

// The result refers to the shared local buffer, so the next call overwrites it; copy the bytes to
// keep them. The size is checked on every call in case the definition has changed since
// allocation.
const std::vector<uint8_t>& RollbackInput_PackLocal()
{
    RollbackInputs& in = Rollback_Game().inputs;
    Resize(in.local, (size_t)in.definition.BytesPerPlayer());
    in.definition.Pack(ControlValue, in.local.data());
    return in.local;
}

void RollbackInput_GetPlayerInput(RValue* out, int32_t player, bool syncTest)
{
    // The struct is handed to out before the range check, so out holds a valid, empty object even
    // when the player number is refused.
    CScriptObject* result = CScriptObject::Alloc();
    result->m_flags |= OBJFLAG_EXTENSIBLE;
    out->obj = result;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    RollbackInputs& in = Rollback_Game().inputs;
    if (player < 0 || player >= in.slots) {
        Error_Raise("Input player_id %d is out of range.", player);
        return;
    }
    // The frame before, entry by entry, for the pressed and released flags.
    std::vector<uint32_t> before;
    before.reserve(in.definition.Entries().size());
    // Both passes use the same definition and so visit the entries in the same order; the running
    // index pairs each current value with its value one frame earlier.
    in.definition.Unpack(in.previous[(size_t)player].data(),
                         [&](const InputEntry&, uint32_t was) { before.push_back(was); });
    size_t entry = 0;
    in.definition.Unpack(in.current[(size_t)player].data(), [&](const InputEntry& e, uint32_t v) {
        const uint32_t was = before[entry++];
        if (e.code >= INPUT_CODE_MOUSE_ROOM_X && e.code <= INPUT_CODE_MOUSE_WINDOW_Y) {
            SetReal(result, e.label, (float)v, true);
        } else if (e.code == INPUT_CODE_PAD_ANALOGUE_L || e.code == INPUT_CODE_PAD_ANALOGUE_R) {
            SetReal(result, e.label, (float)v / kInputAnalogueRange, true);
        } else if (e.code >= INPUT_CODE_PAD_AXIS_FIRST && e.code <= INPUT_CODE_PAD_AXIS_LAST) {
            // Reverses the packing: 0 gives -1, half the range 0 and the full range 1. A frame
            // packed with no pad connected therefore decodes as -1, not as a centred stick.
            SetReal(result, e.label, (float)v / kInputAxisRange * 2.0f - 1.0f, true);
        } else {
            SetReal(result, e.label, (float)v, true);
            // The edges are worked out per entry and then merged by label. If 37 is held and 65
            // goes down under the same label, _pressed becomes 1 although the label was already
            // held.
            SetReal(result, e.label + "_pressed", (v && !was) ? 1.0f : 0.0f, true);
            SetReal(result, e.label + "_released", (!v && was) ? 1.0f : 0.0f, true);
        }
    });
    // Mocks apply in a sync test only. They read the devices as they are now, not the buffers, and
    // overwrite decoded members of the same name without merging.
    if (!syncTest) return;
    auto mock = in.mocks.find(player);
    if (mock == in.mocks.end()) return;
    for (const InputEntry& e : mock->second) {
        bool held = false, pressed = false, released = false;
        if (e.code == 0 || (e.code >= 6 && e.code <= 255)) {
            held = Keyboard_Held(e.code);
            pressed = Keyboard_Pressed(e.code);
            released = Keyboard_Released(e.code);
        } else if (e.code >= 1 && e.code <= 5) {
            const InputState& f = Input_Frame();
            held = f.buttonDown[0][e.code - 1];
            pressed = f.buttonPressed[0][e.code - 1];
            released = f.buttonReleased[0][e.code - 1];
        } else if (e.code >= INPUT_CODE_MOUSE_ROOM_X && e.code <= INPUT_CODE_MOUSE_WINDOW_Y) {
            // Going through int32_t restores the sign of the packed word: 0xFFFFFFFB becomes -5.
            const RValue v = RValue_Number((double)(int32_t)ControlValue(e.code));
            result->SetMember(e.label.c_str(), &v, 0);
            continue;
        } else if (InputCode_IsPadButton(e.code)) {
            const CGamepad* pad = Pad();
            // Without a pad the members stay as decoded above, whereas a code that fits no branch
            // stores false in all three.
            if (!pad) continue;
            const int32_t button = Gamepad_MapConstant(0, e.code);
            held = pad->ButtonDown(button);
            pressed = pad->ButtonPressed(button);
            released = pad->ButtonReleased(button);
        } else if (IsPadAnalogue(e.code) || IsPadAxis(e.code)) {
            if (const CGamepad* pad = Pad()) {
                // The reading is stored directly, without the rounding to packed steps that
                // decoded values have been through.
                const RValue v = RValue_Number(IsPadAxis(e.code) ? PadAxis(pad, e.code) : PadAnalogue(pad, e.code));
                result->SetMember(e.label.c_str(), &v, 0);
            }
            continue;
        }
        const RValue h = RValue_Bool(held), p = RValue_Bool(pressed), r = RValue_Bool(released);
        result->SetMember(e.label.c_str(), &h, 0);
        result->SetMember((e.label + "_pressed").c_str(), &p, 0);
        result->SetMember((e.label + "_released").c_str(), &r, 0);
    }
}

// The definition is kept. With slots at 0, GetPlayerInput refuses every player until
// AllocateBuffers has run again.
void RollbackInput_Reset()
{
    RollbackInputs& in = Rollback_Game().inputs;
    in.mocks.clear();
    in.slots = 0;
    in.current.clear();
    in.previous.clear();
    in.local.clear();
    in.sync.clear();
    in.previousSync.clear();
}
