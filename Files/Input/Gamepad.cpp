// The gamepad table over the controller layer (Platform/Pad): slot
// assignment, the per-frame reads into each slot's layout, vibration, the
// connection events and the queries scripts make.
#include "Files/Input/Gamepad.h"

#include "Files/GameData/GameData.h"
#include "Files/Host/Host.h"
#include "Files/StdLib/StdLib.h"
#include "Files/World/World.h"
#include "Platform/Pad/Pad.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
// Raw reads of a device: axes -1..1, buttons 0/1, hats as bits; sized for
// the device when it attaches.
struct RawState {
    // The sizes of these vectors are the only record of how many inputs the device has; readRaw
    // and updateOther take their loop bounds from them.
    std::vector<float> axes, buttons;
    std::vector<int32_t> hats;
};

struct GamepadState {
    // A slot number is an index here and in raw alike, so both must keep the same length. The pads
    // are held by pointer, and slotOf finds a pad's slot again by its address.
    std::vector<std::unique_ptr<CGamepad>> table;
    std::vector<RawState> raw;   // per slot
    bool present = false;
    // Legacy joysticks: bit 0 and 1 connected, bit 16 a check pending; the
    // joystick events counted once per run (-1 not yet).
    uint32_t joystickFlags = 0x10000;
    // A count of 0 switches the joystick phase off until Gamepad_Init sets this back to -1.
    int joystickEvents = -1;
    bool noDirectInput = false;
};
GamepadState s_pads;

// Control codes of the standard layout and the XInput layout's button order.
constexpr int32_t kCodeFirstButton = 32769, kCodeLastButton = 32784;
// These 12 codes carry on after the 16 buttons: in slots 4 and up 32799 becomes index 16
// (kKeyGuide in kStandardKeys) and 32810 index 27, the last of the 28.
constexpr int32_t kCodeFirstExtra = 32799, kCodeLastExtra = 32810;
// Indexed by code minus 32769, giving a position in kXInputKeys. Code 32769 gives 12, where kKeyA
// stands, and 32777 gives 5, kKeyBack. The two tables must be changed together.
constexpr int32_t kXInputButtonOf[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
// Mapping keys in XInput button order: D-pad up, down, left, right, start,
// back, stick presses, shoulders, triggers, A, B, X, Y.
constexpr int kXInputKeys[16] = {kKeyDpUp,      kKeyDpDown,       kKeyDpLeft,      kKeyDpRight,      kKeyStart, kKeyBack,
                                 kKeyLeftStick, kKeyRightStick,   kKeyLeftShoulder, kKeyRightShoulder, kKeyLeftTrigger,
                                 kKeyRightTrigger, kKeyA, kKeyB, kKeyX, kKeyY};
// Mapping keys of the 28 standard buttons of slots 4 and up.
constexpr int kStandardKeys[28] = {kKeyA, kKeyB, kKeyX, kKeyY, kKeyLeftShoulder, kKeyRightShoulder, kKeyLeftTrigger,
                                   kKeyRightTrigger, kKeyBack, kKeyStart, kKeyLeftStick, kKeyRightStick, kKeyDpUp,
                                   kKeyDpDown, kKeyDpLeft, kKeyDpRight, kKeyGuide, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
// The vertical axes sit at positions 1 and 3; updateStandard and Gamepad_MapAxisConstant both rely
// on that.
constexpr int kStickKeys[4] = {kKeyLeftX, kKeyLeftY, kKeyRightX, kKeyRightY};
// Longer than a frame, and passed again at each update, so a steady motor setting is renewed
// before its time is up.
constexpr uint32_t kRumbleMs = 250;

// A linear search by address. It gives -1 for a pad that is not in the table.
int slotOf(const CGamepad* pad)
{
    for (size_t i = 0; i < s_pads.table.size(); ++i)
        if (s_pads.table[i].get() == pad) return int(i);
    return -1;
}

void postEvent(const char* type, int slot)
{
    const DsMapPair pairs[2] = {{"event_type", 0, type}, {"pad_index", double(slot), nullptr}};
    AsyncEvent_Post(DsMap_CreateFromPairList(2, pairs), 75);
}

const char* standardDescription(int joystickType)
{
    switch (joystickType) {
    case 1: return "XInput STANDARD GAMEPAD";
    case 2: return "XInput WHEEL";
    case 3: return "XInput ARCADE STICK";
    case 4: return "XInput FLIGHT STICK";
    case 5: return "XInput DANCE PAD";
    case 6: return "XInput GUITAR";
    case 7: return "XInput DRUM KIT";
    case 8: return "XInput ARCADE PAD";
    default: return "XInput device";
    }
}

// A negative count is raised to 0 first, since converting it to size_t would ask for a huge
// vector.
void sizeRaw(RawState& r, const PadInfo& info)
{
    r.axes.assign(size_t(std::max(info.axes, 0)), 0.0f);
    r.buttons.assign(size_t(std::max(info.buttons, 0)), 0.0f);
    r.hats.assign(size_t(std::max(info.hats, 0)), 0);
}

void readRaw(int32_t device, RawState& r)
{
    // Dividing by 32767 takes the lowest 16-bit reading, -32768, slightly below -1; the clamp
    // brings it back to -1.
    for (size_t i = 0; i < r.axes.size(); ++i) r.axes[i] = std::clamp(float(Pad_Axis(device, int(i))) / 32767.0f, -1.0f, 1.0f);
    for (size_t i = 0; i < r.buttons.size(); ++i) r.buttons[i] = Pad_Button(device, int(i)) ? 1.0f : 0.0f;
    for (size_t i = 0; i < r.hats.size(); ++i) r.hats[i] = Pad_Hat(device, int(i));
}

float mapped(const GamepadMapping& m, int key, const RawState& r)
{
    return GamepadMapping_Value(m, key, r.axes.data(), int(r.axes.size()), r.buttons.data(), int(r.buttons.size()),
                                r.hats.data(), int(r.hats.size()));
}

// Must run once per update, before the new values are written: ButtonPressed and ButtonReleased
// compare the two sets, and a second call in the same frame would wipe out the change between
// them.
void shift(CGamepad& pad)
{
    pad.previousButtons = pad.currentButtons;
    pad.previousAxes = pad.currentAxes;
    pad.previousHats = pad.currentHats;
}

// A standard pad: the 16 buttons and 4 axes of the fixed layout from the
// mapped controls (sticks with up positive), then the motors.
void updateStandard(CGamepad& pad, const RawState& raw)
{
    shift(pad);
    // Without a mapping the current values stay as they are, and after the shift they equal the
    // previous ones, so no press or release shows.
    if (pad.mapping) {
        for (int i = 0; i < 16; ++i) {
            // The cut at 0.5 is fixed here, apart from the pad's own buttonThreshold. A mapped
            // value of 0.6 on kKeyA is stored as 1, while 0.6 on a trigger (positions 10 and 11)
            // stays 0.6 and is judged by buttonThreshold later.
            const float v = mapped(*pad.mapping, kXInputKeys[i], raw);
            // Triggers are analogue; the rest are bits.
            pad.currentButtons[size_t(i)] = (i == 10 || i == 11) ? v : (v >= 0.5f ? 1.0f : 0.0f);
        }
        for (int a = 0; a < 4; ++a) {
            const float v = mapped(*pad.mapping, kStickKeys[a], raw);
            // The stored sign is the reverse of the mapped one for vertical axes. The codes 0x8001
            // and 0x8003 from Gamepad_MapAxisConstant reverse it again on reading, so a mapped -1
            // is stored as 1 and reaches a script as -1.
            pad.currentAxes[size_t(a)] = (a == 1 || a == 3) ? -v : v;
        }
    }
    Pad_Rumble(pad.device, pad.leftMotor, pad.rightMotor, kRumbleMs);
}

// Another controller: raw, or with a mapping the 28 standard buttons and 4
// axes followed by the raw inputs the mapping does not name.
void updateOther(CGamepad& pad, const RawState& raw)
{
    if (pad.mapping) {
        // One mark per raw input. Those left at 0 after GamepadMapping_MarkInputs are the inputs
        // the mapping does not use, and they are appended below.
        std::vector<uint8_t> axisMarks(raw.axes.size(), 0), buttonMarks(raw.buttons.size(), 0);
        GamepadMapping_MarkInputs(*pad.mapping, axisMarks.data(), int(axisMarks.size()), buttonMarks.data(),
                                  int(buttonMarks.size()));
        std::vector<float> buttons, axes;
        for (int key : kStandardKeys) buttons.push_back(mapped(*pad.mapping, key, raw));
        for (int key : kStickKeys) axes.push_back(mapped(*pad.mapping, key, raw));
        // Leftovers keep their device order after the 28. With 12 raw buttons of which the mapping
        // names 11, the remaining one becomes button 28 and the pad has 29.
        for (size_t i = 0; i < raw.buttons.size(); ++i)
            if (!buttonMarks[i]) buttons.push_back(raw.buttons[i]);
        for (size_t i = 0; i < raw.axes.size(); ++i)
            if (!axisMarks[i]) axes.push_back(raw.axes[i]);
        // The counts can change from one frame to the next, as scripts can replace or remove the
        // mapping. Resizing before the shift keeps both sets as long as buttonCount and axisCount,
        // which are the bounds buttonRead checks before indexing either set.
        pad.Resize(int(buttons.size()), int(axes.size()));
        shift(pad);
        pad.currentButtons = buttons;
        pad.currentAxes = axes;
    } else {
        pad.Resize(int(raw.buttons.size()), int(raw.axes.size()));
        pad.ResizeHats(int(raw.hats.size()));
        shift(pad);
        pad.currentButtons = raw.buttons;
        pad.currentAxes = raw.axes;
        pad.currentHats = raw.hats;
    }
    // Pads in these slots become connected here, at their first update, and not in attach. The
    // discovery event therefore follows the first values and the final counts; on later frames the
    // flag is unchanged and nothing is posted.
    pad.SetConnected(true);
    Pad_Rumble(pad.device, pad.leftMotor, pad.rightMotor, kRumbleMs);
}

// A slot is free when its device is negative, whatever its connected flag says. Both ends are
// inclusive, and the table size also bounds the search, so a table of 4 slots yields null for the
// range from slot 4.
CGamepad* freeSlot(int first, int last)
{
    for (int i = first; i <= last && i < int(s_pads.table.size()); ++i)
        if (s_pads.table[size_t(i)]->device < 0) return s_pads.table[size_t(i)].get();
    return nullptr;
}

void attach(int32_t device)
{
    PadInfo info;
    if (!Pad_Info(device, &info)) return;
    // This first lookup only decides the kind of slot; the mapping found is handed over directly
    // for a standard pad, while ApplyMapping searches again for the others.
    GamepadMapping* m = GamepadMapping_Find(info.guid, kPlatformLinux);
    CGamepad* pad = nullptr;
    // An Xbox-family controller with a mapping is a standard pad while a
    // standard slot is free; anything else takes another slot.
    if (info.xboxFamily && m) pad = freeSlot(0, kStandardPads - 1);
    const bool standard = pad != nullptr;
    // The other slots refuse vendor 0x0531's devices and the 057E:2009 pad
    // when it reports more than 21 buttons.
    if (!standard && (info.vendor == 0x0531 || (info.vendor == 0x057e && info.product == 0x2009 && info.buttons > 21))) return;
    if (!pad) pad = freeSlot(kStandardPads, int(s_pads.table.size()) - 1);
    // With no free slot the device stays unattached. No pad holds its id, so the next
    // Gamepad_PollConnections tries it again.
    if (!pad) return;
    pad->device = device;
    // Has to happen at attachment, because readRaw fills only as many entries as the vectors
    // already have.
    sizeRaw(s_pads.raw[size_t(slotOf(pad))], info);
    if (standard) {
        pad->SetMapping(m);
        // Standard pads keep no GUID, which is why gamepad_get_guid answers "none" for them.
        pad->guid.clear();
        pad->description = standardDescription(info.joystickType);
        pad->SetConnected(true);
        return;
    }
    pad->ApplyMapping(info.guid);
    pad->description = pad->mapping ? pad->mapping->name : info.name;
}

// Frees the slot for another device. Thresholds, dead zone and motor strengths are left alone, so
// the next device in this slot starts with them. A standard slot also keeps its mapping until
// attach replaces it.
void detach(CGamepad& pad)
{
    pad.device = -1;
    pad.description.clear();
    pad.SetConnected(false);
    if (slotOf(&pad) >= kStandardPads) {
        pad.SetMapping(nullptr);
        pad.guid.clear();
    }
}
} // namespace

CGamepad::CGamepad(int buttons, int axes) { Resize(buttons, axes); }

// SetMapping reads the listOwned flag of the old mapping, so mappings on the list must still exist
// when the pads are destroyed. No "gamepad lost" event is posted here.
CGamepad::~CGamepad() { SetMapping(nullptr); }

// Values at indices that remain are kept, and added entries start at 0 in both sets, so growing a
// pad does not create a press.
void CGamepad::Resize(int buttons, int axes)
{
    buttonCount = std::max(buttons, 0);
    axisCount = std::max(axes, 0);
    currentButtons.resize(size_t(buttonCount), 0.0f);
    previousButtons.resize(size_t(buttonCount), 0.0f);
    currentAxes.resize(size_t(axisCount), 0.0f);
    previousAxes.resize(size_t(axisCount), 0.0f);
}

void CGamepad::ResizeHats(int hats)
{
    hatCount = std::max(hats, 0);
    currentHats.resize(size_t(hatCount), 0);
    previousHats.resize(size_t(hatCount), 0);
}

// Both sets go to 0 together, so with a threshold above 0 a button held when the pad vanished does
// not count as released. The sizes and counts stay.
void CGamepad::ClearValues()
{
    std::fill(currentButtons.begin(), currentButtons.end(), 0.0f);
    std::fill(previousButtons.begin(), previousButtons.end(), 0.0f);
    std::fill(currentAxes.begin(), currentAxes.end(), 0.0f);
    std::fill(previousAxes.begin(), previousAxes.end(), 0.0f);
    std::fill(currentHats.begin(), currentHats.end(), 0);
    std::fill(previousHats.begin(), previousHats.end(), 0);
}

void CGamepad::SetConnected(bool flag)
{
    const bool changed = flag != connected;
    connected = flag;
    // The event carries the pad's slot, so the pad has to be in the table by now; outside it the
    // index would be -1.
    if (changed) postEvent(flag ? "gamepad discovered" : "gamepad lost", slotOf(this));
    if (!flag) ClearValues();
}

void CGamepad::SetMapping(GamepadMapping* m)
{
    // Mappings from the list are shared and must not be deleted here. The pointer comparison lets
    // the current mapping be set again without freeing it first.
    if (mapping && !mapping->listOwned && mapping != m) delete mapping;
    mapping = m;
}

void CGamepad::ApplyMapping(const char* guidText)
{
    guid = guidText ? guidText : "";
    SetMapping(GamepadMapping_Find(guid.c_str(), kPlatformLinux));
    if (!mapping) DebugConsole.Output("No gamepad mapping found for GUID %s\n", guid.c_str());
}

// A button code reads a button; bit 12 marks an axis read as a button (bit 13
// its negative direction).
float CGamepad::buttonRead(int code, bool previous) const
{
    if (code < 0) return 0;
    if (code & 0x1000) {
        const bool negative = (code & 0x2000) != 0;
        // Removes the flag bits to leave the axis index: 0x3002 is axis 2 in its negative
        // direction.
        const int index = code & ~(0x1000 | 0x2000 | 0x4000);
        if (index >= axisCount) return 0;
        const float v = (previous ? previousAxes : currentAxes)[size_t(index)];
        // The negative direction gives a positive magnitude, so it can be compared with
        // buttonThreshold. With a dead zone of 0.2, -0.7 reads as 0.7 and -0.1 as 0.
        if (negative) return v < -axisDeadZone ? std::fabs(v) : 0.0f;
        return v > -axisDeadZone ? v : 0.0f;
    }
    if (code >= buttonCount) return 0;
    return (previous ? previousButtons : currentButtons)[size_t(code)];
}

// A negative code reads 0 now and before: never down (whatever the
// threshold), so never pressed or released either.
bool CGamepad::ButtonDown(int code) const { return code >= 0 && buttonRead(code, false) >= buttonThreshold; }
bool CGamepad::ButtonPressed(int code) const
{
    return buttonRead(code, false) >= buttonThreshold && buttonRead(code, true) < buttonThreshold;
}
bool CGamepad::ButtonReleased(int code) const
{
    return buttonRead(code, false) < buttonThreshold && buttonRead(code, true) >= buttonThreshold;
}
float CGamepad::ButtonValue(int code) const { return buttonRead(code, false); }

float CGamepad::AxisValue(int code) const
{
    if (code < 0) return 0;
    // The counterpart of buttonRead's axis flag: here bit 12 makes a button readable as an axis,
    // so 0x1003 gives the value of button 3 with no dead zone applied.
    if (code & 0x1000) {
        const int index = code & ~0x1000;
        return index < buttonCount ? currentButtons[size_t(index)] : 0.0f;
    }
    // Bit 15 reverses the result and is then removed from the index: 0x8001 is axis 1 with its
    // sign turned.
    const float s = (code & 0x8000) ? -1.0f : 1.0f;
    const int index = code & ~0x8000;
    if (index >= axisCount) return 0;
    const float v = currentAxes[size_t(index)];
    const float dz = axisDeadZone;
    float r = v;
    // Beyond the dead zone the rest of the range is stretched back to 0..1, so the value starts
    // from 0 at the edge without a jump. With 0.2, a reading of 0.6 becomes (0.6 - 0.2) / 0.8 =
    // 0.5 and a full 1 stays 1. A dead zone of 1 gets its own branch, as the divisor would be 0.
    if (dz > 0) {
        const float sign = v >= 0 ? 1.0f : -1.0f;
        if (std::fabs(v) < dz) r = 0;
        else if (dz >= 1) r = sign;
        else r = sign * (std::fabs(v) - dz) / (1 - dz);
    }
    return r * s;
}

// The order matters: user mappings are loaded before the first poll so that attach can find them,
// and the table and raw states are complete before attach writes into them.
void Gamepad_Init(bool noDirectInput)
{
    s_pads.table.clear();
    s_pads.noDirectInput = noDirectInput;
    s_pads.joystickFlags = 0x10000;
    s_pads.joystickEvents = -1;
    s_pads.present = Pad_Init();
    Gamepad_LoadUserMappings();
    for (int i = 0; i < kStandardPads; ++i) s_pads.table.push_back(std::make_unique<CGamepad>(16, 4));
    if (!noDirectInput)
        for (int i = 0; i < kOtherPads; ++i) s_pads.table.push_back(std::make_unique<CGamepad>(128, 40));
    // One entry per slot, empty until attach sizes it for a device.
    s_pads.raw.assign(s_pads.table.size(), RawState{});
    Gamepad_PollConnections();
}

// The pads are destroyed without lost events. Afterwards Gamepad_Count is 0 and Gamepad_Get gives
// null for every slot.
void Gamepad_Shutdown()
{
    s_pads.table.clear();
    s_pads.raw.clear();
    if (s_pads.present) Pad_Shutdown();
    s_pads.present = false;
}

int Gamepad_Count() { return int(s_pads.table.size()); }
CGamepad* Gamepad_Get(int slot) { return slot >= 0 && slot < Gamepad_Count() ? s_pads.table[size_t(slot)].get() : nullptr; }
bool Gamepad_Present() { return s_pads.present; }

void Gamepad_PollConnections()
{
    if (!s_pads.present) return;
    int32_t devices[64];
    const int n = Pad_Devices(devices, 64);
    // Vanished devices go first, so that their slots are free for new ones in the same call.
    for (auto& pad : s_pads.table) {
        if (pad->device < 0) continue;
        if (std::find(devices, devices + n, pad->device) == devices + n) detach(*pad);
    }
    for (int i = 0; i < n; ++i) {
        bool attached = false;
        // A device that already has a slot must not take a second one; its id is compared with
        // every pad's.
        for (auto& pad : s_pads.table) attached = attached || pad->device == devices[i];
        if (!attached) attach(devices[i]);
    }
}

void Gamepad_Update(bool standardSlots)
{
    if (!s_pads.present) return;
    Pad_Update();
    // Devices come and go only in Gamepad_PollConnections: every slot with a
    // device here has its raw state sized for it.
    for (size_t slot = 0; slot < s_pads.table.size(); ++slot) {
        CGamepad& pad = *s_pads.table[slot];
        // When the standard slots are left out, their values and their rumble stay as the last
        // update left them.
        if (pad.device < 0 || (slot < size_t(kStandardPads) && !standardSlots)) continue;
        RawState& raw = s_pads.raw[slot];
        readRaw(pad.device, raw);
        if (slot < size_t(kStandardPads)) updateStandard(pad, raw);
        else updateOther(pad, raw);
    }
}

// SetConnected posts only on a change, so pads that stayed connected have to be announced directly
// here.
void Gamepad_PostConnected()
{
    for (size_t slot = 0; slot < s_pads.table.size(); ++slot)
        if (s_pads.table[slot]->connected) postEvent("gamepad discovered", int(slot));
}

int32_t Gamepad_MapConstant(int slot, int32_t code)
{
    // Plain indices and the codes with axis flags up to bit 14 pass through unchanged, as do
    // negative codes.
    if (code <= 32767) return code;
    const bool standard = slot < kStandardPads;
    // The same code lands differently by slot: 32769 is button 12 in slot 0 and button 0 in slot
    // 4.
    if (code >= kCodeFirstButton && code <= kCodeLastButton)
        return standard ? kXInputButtonOf[code - kCodeFirstButton] : code - kCodeFirstButton;
    // The fixed 16-button layout has no place for these, and the -1 makes every button query read
    // 0.
    if (code >= kCodeFirstExtra && code <= kCodeLastExtra) return standard ? -1 : 16 + (code - kCodeFirstExtra);
    return standard ? -1 : code;
}

int32_t Gamepad_MapAxisConstant(int slot, int32_t code)
{
    if (code <= 32767) return code;
    const bool standard = slot < kStandardPads;
    switch (code) {
    case 32785: return 0;
    // Bit 15 undoes the reversal updateStandard applied to this axis; the other slots store it
    // unreversed and need no flag.
    case 32786: return standard ? 0x8001 : 1;
    case 32787: return 2;
    case 32788: return standard ? 0x8003 : 3;
    default: return standard ? 0 : code;
    }
}

namespace {
// One row per joystick: left, right, up, down, then the eight buttons in order, as Joystick_Update
// indexes them.
constexpr int kJoystickSubtypes[2][12] = {{16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27, 28},
                                          {31, 32, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43}};
} // namespace

void Joystick_PollConnected()
{
    // Covers both "not counted yet" and "no such events". In the first case bit 16 is still set,
    // so Joystick_Update makes the check itself after counting.
    if (s_pads.joystickEvents <= 0) return;
    int32_t ids[2];
    const int n = s_pads.present ? Pad_Devices(ids, 2) : 0;
    // Only the two low bits are rewritten. One device gives 1, two or more give 3.
    s_pads.joystickFlags = (s_pads.joystickFlags & ~3u) | (n > 0 ? 1u : 0u) | (n > 1 ? 2u : 0u);
}

void Joystick_Update()
{
    if (s_pads.noDirectInput) return;
    // Counting must come before the pending check, since Joystick_PollConnected returns at once
    // while the count is not above 0.
    if (s_pads.joystickEvents < 0) {
        int n = 0;
        for (const auto& subtypes : kJoystickSubtypes)
            for (int s : subtypes) n += ObjectEventList_Get(EVENT_MOUSE, s)->count;
        s_pads.joystickEvents = n;
    }
    if (s_pads.joystickEvents == 0) return;
    if (s_pads.joystickFlags & 0x10000) {
        s_pads.joystickFlags &= ~0x10000u;
        Joystick_PollConnected();
    }
    if (!(s_pads.joystickFlags & 3) || !s_pads.present) return;
    int32_t ids[2];
    const int n = Pad_Devices(ids, 2);
    for (int j = 0; j < 2 && j < n; ++j) {
        if (!(s_pads.joystickFlags & (1u << j))) continue;
        const int* events = kJoystickSubtypes[j];
        // Positions 0..65535, centred at 32768.
        const int x = Pad_Axis(ids[j], 0) + 32768, y = Pad_Axis(ids[j], 1) + 32768;
        if (x < 20000) Events_PerformJoystick(events[0]);
        if (x > 44000) Events_PerformJoystick(events[1]);
        if (y < 20000) Events_PerformJoystick(events[2]);
        if (y > 44000) Events_PerformJoystick(events[3]);
        for (int b = 0; b < 8; ++b)
            if (Pad_Button(ids[j], b)) Events_PerformJoystick(events[4 + b]);
    }
}
