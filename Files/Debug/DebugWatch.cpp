// Watches and breakpoint conditions: expression code the IDE compiled,
// linked to this run's variable slots, function indices and texts, then
// run in a frame of its own that borrows the current frame's self, other,
// arguments and locals. Errors inside never reach the game.
#include "Files/Debug/Debugger.h"
#include "Files/Host/Host.h"
#include "Files/Script/Script.h"

#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kPushUndefined = 0xC0070000u;
constexpr uint32_t kSlotBits = 0x07FFFFFFu;
// Longest a watch or condition may run before it is ended.
constexpr int64_t kEvaluationTime = 1000000;

// One expression record, linked.
struct LinkedCode {
    std::vector<uint8_t> bytes;
    std::vector<std::string> texts;
    bool evaluable = true;
};

uint32_t Word(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t w;
    std::memcpy(&w, b.data() + at, 4);
    return w;
}

void PutWord(std::vector<uint8_t>& b, size_t at, uint32_t w) { std::memcpy(b.data() + at, &w, 4); }

// Reads one record (counts and texts checked against the packet, which
// throws when they run past it) and links it. A place outside the code or
// a name this run does not know leaves it not evaluable.
LinkedCode ReadCode(DebugReader& in, bool condition)
{
    LinkedCode c;
    std::string text;
    in.Text(&text, "expression text");
    const uint32_t size = in.Count("code size", 1);
    const uint8_t* code = in.Bytes(size, "code");
    c.bytes.assign(code, code + size);
    if (size == 0 || size % 4) c.evaluable = false;

    const uint32_t groups = in.Count("variable group count", 8);
    for (uint32_t g = 0; g < groups; ++g) {
        std::string name;
        in.Text(&name, "variable name");
        const uint32_t places = in.Count("variable place count", 8);
        for (uint32_t p = 0; p < places; ++p) {
            const int32_t kind = in.S32("variable kind");
            const uint32_t offset = in.U32("variable offset");
            if (uint64_t(offset) + 8 > size) {
                c.evaluable = false;
                continue;
            }
            const int slot = Variable_GetSlotForKind(name.c_str(), kind);
            if (slot < 0 && !condition) {
                c.evaluable = false;
                continue;
            }
            const uint32_t w = Word(c.bytes, offset + 4);
            PutWord(c.bytes, offset + 4, (w & ~kSlotBits) | (uint32_t(slot) & kSlotBits));
        }
    }
    const uint32_t functions = in.Count("function group count", 8);
    for (uint32_t g = 0; g < functions; ++g) {
        std::string name;
        in.Text(&name, "function name");
        const uint32_t places = in.Count("function place count", 4);
        int index = -1;
        if (!Function_FindIndex(name.c_str(), &index)) index = -1;
        for (uint32_t p = 0; p < places; ++p) {
            const uint32_t offset = in.U32("function offset");
            if (uint64_t(offset) + 4 > size) {
                c.evaluable = false;
                continue;
            }
            PutWord(c.bytes, offset, uint32_t(index));
        }
    }
    const uint32_t texts = in.Count("text count", 4);
    for (uint32_t t = 0; t < texts; ++t) {
        std::string s;
        in.Text(&s, "code text");
        c.texts.push_back(std::move(s));
    }
    const uint32_t undefineds = in.Count("undefined place count", 4);
    for (uint32_t u = 0; u < undefineds; ++u) {
        const uint32_t offset = in.U32("undefined offset");
        if (offset < 4 || offset > size) {
            c.evaluable = false;
            continue;
        }
        PutWord(c.bytes, offset - 4, kPushUndefined);
    }
    return c;
}

// Runs linked code in a frame of its own over the current frame's self,
// other, arguments and locals (the global object when no script runs).
// False when an error was raised inside; result then holds nothing.
bool Evaluate(const LinkedCode& c, RValue* result)
{
    DebuggerState& d = Debugger_State();
    *result = RValue_Unset();
    std::vector<const char*> texts;
    for (const std::string& t : c.texts) texts.push_back(t.c_str());
    const int32_t stepMode = d.stepMode;
    d.stepMode = -1;
    VM_SetStepChecking(false);
    Code_SetDebugStrings(texts.data(), int(texts.size()));
    bool ok = true;
    {
        ErrorSuppression quiet(true);
        Error_ClearRaised();
        auto code = std::make_unique<CCodeEntry>(-1, "watch", c.bytes.data(), int(c.bytes.size()), 0, 0, 0, true);
        VMFrame* current = g_CurrentFrame;
        CInstance* global = reinterpret_cast<CInstance*>(g_GlobalInstance);
        CInstance* self = current ? current->self : global;
        CInstance* other = current ? current->other : global;
        // Without a frame or a global object there is nothing to run over.
        if (self) {
            // The link's hooks end code that runs past its time.
            d.evalOver = current;
            d.evalDeadline = Timing_Now() + kEvaluationTime;
            if (!d.exists) Debugger_InstallVMHooks(true);
            try {
                VM_Execute(code.get(), self, other, result, current ? current->locals : nullptr,
                           current ? current->argc : 0, current ? current->args : nullptr);
            } catch (...) {
                ok = false;
            }
            if (Timing_Now() > d.evalDeadline) ok = false;
            d.evalDeadline = 0;
            d.evalOver = nullptr;
            if (!d.exists) Debugger_InstallVMHooks(false);
            if (g_Errors.raised) ok = false;
        } else {
            ok = false;
        }
    }
    Code_SetDebugStrings(nullptr, 0);
    d.stepMode = stepMode;
    VM_SetStepChecking(stepMode >= 0);
    if (!ok) {
        ValueRelease(result);
        *result = RValue_Unset();
    }
    return ok;
}

} // namespace

void Debug_ReadWatches(DebugReader& in, DebugWriter& out)
{
    const uint32_t count = in.Count("watch count", 8);
    out.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = in.U32("watch id");
        const LinkedCode c = ReadCode(in, false);
        RValue value = RValue_Unset();
        if (!c.evaluable || !Evaluate(c, &value)) {
            ValueRelease(&value);
            value = RValue_Undefined();
            RValue_InitString(&value, "Unable to evaluate");
        }
        out.U32(id);
        Debug_WriteValue(out, &value);
        ValueRelease(&value);
    }
}

bool Debugger_ConditionHolds(const std::vector<uint8_t>& condition)
{
    try {
        DebugReader in(condition.data(), condition.size());
        const LinkedCode c = ReadCode(in, true);
        if (!c.evaluable) return true;
        RValue value = RValue_Unset();
        if (!Evaluate(c, &value)) return true;
        double d;
        std::memcpy(&d, &value.i64, 8);
        ValueRelease(&value);
        return d > 0.5;
    } catch (const DebugMalformed&) {
        // A condition that cannot be read stops as an error does.
        return true;
    }
}
