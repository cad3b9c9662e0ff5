/*
 * Turns each entry of an assembled module into a GameWriterCode, changing byte offsets into word
 * indexes and leaving references by name for the writer to link, then registers its script once
 * AddCode has returned the index.
 */
#include "tests/support/GameWriterAssembly.h"
#include <cstring>
#include <stdexcept>

namespace {
bool IsArgument(const std::string& name) { return name.compare(0, 8, "argument") == 0; }
} // namespace

AssemblerOptions GameWriter_AssemblerOptions()
{
    AssemblerOptions o;
    o.function = [](const std::string&) { return 0; };
    o.variable = [](const std::string& name) { return IsArgument(name) ? -1 : 0; };
    return o;
}

int GameWriter_AddModule(CGameWriter& writer, const AssembledModule& module, bool asScripts)
{
    if (!module.ok) throw std::runtime_error(module.error);
    int first = -1;
    for (const AssembledCode& c : module.codes) {
        GameWriterCode g;
        g.name = c.name;
        g.locals = (uint16_t)c.localsCount;
        // Two arguments with flag bits 1 pack to 0x2002.
        g.arguments = (uint16_t)((c.argCount & 0x1FFF) | ((c.flagBits & 7) << 13));
        // Taken before the string loop, which overwrites operands in it: a push at byte 8 is word
        // 2, its operand word 3.
        g.words = c.Words();
        // A push.s operand names the module's string: it becomes the game's.
        for (const AssembledRef& r : c.stringRefs)
            g.words[(size_t)r.offset / 4 + 1] = writer.AddString(module.strings.at((size_t)r.value));
        // Argument variables stay out of the chains, by the same test that gave them -1 in the
        // options.
        for (const AssembledRef& r : c.variableRefs)
            if (!IsArgument(r.name)) g.variables.push_back({(uint32_t)r.offset / 4, r.name});
        for (const AssembledRef& r : c.functionRefs) g.functions.push_back({(uint32_t)r.offset / 4, r.name});
        for (const AssembledRef& r : c.localCalls) g.functions.push_back({(uint32_t)r.offset / 4, r.name});
        int code = writer.AddCode(g);
        // A module without entries leaves -1.
        if (first < 0) first = code;
        // A constructor script's record carries bit 31 on its code index.
        if (asScripts) writer.AddScript(c.name, c.constructor ? int(uint32_t(code) | 0x80000000u) : code);
    }
    return first;
}
