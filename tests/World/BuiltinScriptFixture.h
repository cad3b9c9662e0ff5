// Runs assembled programs against a small world with the built-in variable
// table filled, and reads results as "kind:text"; sprites are collision
// records the tests put in the world's mask table.
#pragma once
#include "ScriptWorldFixture.h"
#include "Files/World/BuiltinVariables.h"
#include "Files/World/InstanceGeometry.h"
#include "tests/World/WorldMasks.h"
#include "Files/World/VariableTargets.h"
#include "Files/Script/Code.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Error.h"
#include "Files/Script/Functions.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/PushPop.h"
#include "Files/Script/ScriptLookup.h"
#include "Platform/MemoryManager.h"
#include "tests/support/Assembler.h"
#include "tests/support/ValueText.h"
#include <map>
#include <memory>
#include <string>

struct BuiltinScripts : ScriptWorld {
    static inline WorldMasks sprites;
    RValue args[4];
    int argc = 0;

    void SetUp() override
    {
        ScriptWorld::SetUp();
        sprites.clear();
        InstanceGeometry_SetInclusiveBoxes(false);
        for (RValue& a : args) a = RValue_Undefined();
    }
    void TearDown() override
    {
        for (RValue& a : args) ValueFree(&a);
        sprites.clear();
        InstanceGeometry_SetInclusiveBoxes(false);
        BuiltinVariables_SetHostHooks(nullptr);
        ScriptWorld::TearDown();
    }

    // A sprite of w x h pixels, all solid, with the given origin and mode.
    static SpriteMask& Sprite(int index, int w, int h, int ox, int oy, int mode = SPRITE_COLLISION_BOX, int frames = 1)
    {
        SpriteMask& m = sprites[index];
        m = SpriteMask{};
        m.width = w; m.height = h; m.originX = ox; m.originY = oy;
        m.left = 0; m.top = 0; m.right = w - 1; m.bottom = h - 1;
        m.collisionMode = mode;
        m.frameCount = frames;
        m.masks.assign(1, std::vector<uint8_t>(size_t(w) * size_t(h), 1));
        return m;
    }

    RValue Run(const std::string& body, CInstance* self)
    {
        std::string text = ".code main args=0 locals=4\n" + body;
        AssembledModule m = Assembler_Assemble(text, nullptr);
        EXPECT_TRUE(m.ok) << m.error;
        loaded.push_back(Assembler_Load(m));
        RValue result = RValue_Undefined();
        VM_Execute(loaded.back()->codes[0], self, self, &result, nullptr, argc, argc ? args : nullptr);
        return result;
    }
    static std::string TextOf(RValue& r) { return ValueText_WithKind(r); }
    // Runs the program and gives its result as "kind:text", or the error text.
    std::string Eval(const std::string& body, CInstance* self)
    {
        try {
            RValue r = Run(body, self);
            std::string s = TextOf(r);
            ValueFree(&r);
            return s;
        } catch (const QVKVLException& e) {
            return std::string("error:") + (e.Message() ? e.Message() : "");
        }
    }
};

// Builds a program from "a=1;b[2]=3" assignments and one read ("x", "x[2]",
// or "" for none). A value in quotes is a string; "@name" is the built-in
// global variable of that name.
inline std::string Program(const std::string& stmts, const std::string& read, const std::string& scope = "self")
{
    std::string out;
    auto ref = [&](const std::string& lhs, std::string* index) {
        const size_t b = lhs.find('[');
        if (b == std::string::npos) { index->clear(); return scope + ".$" + lhs + "$"; }
        *index = lhs.substr(b + 1, lhs.size() - b - 2);
        return scope + ".$" + lhs.substr(0, b) + "$[]";
    };
    size_t pos = 0;
    while (pos < stmts.size()) {
        size_t end = stmts.find(';', pos);
        if (end == std::string::npos) end = stmts.size();
        const std::string s = stmts.substr(pos, end - pos);
        pos = end + 1;
        if (s.empty()) continue;
        const size_t eq = s.find('=');
        const std::string lhs = s.substr(0, eq), rhs = s.substr(eq + 1);
        std::string kind;
        if (rhs[0] == '"') { out += "push.s " + rhs + "\n"; kind = "s"; }
        else if (rhs[0] == '@') { out += "push.v builtin.$" + rhs.substr(1) + "$\n"; kind = "v"; }
        else { out += "push.d " + rhs + "\n"; kind = "d"; }
        std::string index;
        const std::string target = ref(lhs, &index);
        if (!index.empty()) out += "push.i.e " + index + "\n";
        out += "pop.v." + kind + " " + target + "\n";
    }
    if (read.empty()) return out + "push.d 0\nconv.d.v\nret.v\n";
    std::string index;
    const std::string target = ref(read, &index);
    if (!index.empty()) out += "push.i.e " + index + "\n";
    return out + "push.v " + target + "\nret.v\n";
}
