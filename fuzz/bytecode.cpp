// Bytecode from a game file is outside input: the pre-decoder and the
// listing must accept any bytes (a ragged tail, operands past the end,
// branches into the middle of an instruction or out of the body, unknown
// opcodes). The first four bytes choose the start offset; the rest is the
// code body. A body whose stack types were checked on every path also runs
// (calls reach the body itself as script 0 and a few built-ins).
#include "Files/Script/Script.h"
#include "Files/Script/Bytecode.h"
#include "Files/Script/Code.h"
#include "Files/Script/Error.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/Object.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/VarNames.h"
#include "Files/Script/VMInternal.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct StopRun {};
int g_Branches = 0;
// Called every 4096 branches: endless loops end after a while.
void CountBranches()
{
    if (++g_Branches > 16) throw StopRun{};
}

void Init()
{
    static bool done = false;
    if (done) return;
    done = true;
    Script_Module().init(RuntimeSettings{.headless = true});
    Variable_GetOrAddSlot("__fuzz__");
    g_Errors.showDialogs = false;
    Interpreter_InitFunctions();
    g_GlobalInstance = CScriptObject::Alloc(16, VALUE_UNSET, OBJKIND_STRUCT);
    VMHooks hooks;
    hooks.processMessages = CountBranches;
    VM_SetHooks(&hooks);
    VM_SetLimits(500, 32);
    static const char* const strings[] = {"", "a", "12"};
    Code_SetStrings(strings, nullptr, 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Init();
    if (size < 4) return 0;
    uint32_t start;
    memcpy(&start, data, 4);
    std::vector<uint8_t> body(data + 4, data + size);
    if (body.empty()) return 0;
    std::string listing = Bytecode_List(body.data(), (int)body.size(), nullptr, true);
    (void)listing;
    CCodeEntry code(-1, "fuzz", body.data(), (int)body.size(), (int)(start >> 16) & 7, 0,
                    (int)(start & 0xFFFC) % (int)(body.size() + 4), false);
    VMDecoded* decoded = Code_Predecode(code.body);
    VM_CheckStart(decoded, code.start);
    if (!decoded->checkError && decoded->checkComplete) {
        Script_Add("fuzz", &code);
        g_Branches = 0;
        RValue result = RValue_Undefined();
        try {
            VM_Execute(&code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        } catch (const QVKVLException&) {
        } catch (const StopRun&) {
        }
        ValueFree(&result);
        Script_Clear();
    }
    return 0;
}
