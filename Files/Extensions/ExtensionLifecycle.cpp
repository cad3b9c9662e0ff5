// The game's extensions over a run: their libraries bound once the EXTN
// chunk is read (functions defined, per-id call tables built, each
// library's initialise export handed the interface table), their
// initialisation and finalisation functions at every game start and end,
// and the calls of extension function ids from scripts.
#include "Files/Extensions/ExtensionLifecycle.h"

#include "Files/Extensions/ExtensionLibraries.h"
#include "Files/Extensions/ExtensionRecords.h"

#include "Files/Host/Host.h"
#include "Files/World/World.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

enum : int32_t { kCallNone = -1, kCallLibrary = 0, kCallNever = 5 };

struct LifecycleState {
    int maxId = 0;
    std::vector<int32_t> dispatch;   // per id: index in the defined-function table, -1 when undefined
    std::vector<int32_t> callKind;   // per id: kCallLibrary, kCallNever or kCallNone
};
LifecycleState s_life;

bool Bound(const CExtension& e) { return !(e.first && *e.first == "Pellumo"); }

// A file the binder loads as a library: its name has a '.' and what follows
// the last one does not begin with "kvl" (script files).
bool IsLibraryFile(const CExtensionFile& file)
{
    if (!file.fileName) return false;
    const size_t dot = file.fileName->rfind('.');
    return dot != std::string::npos && file.fileName->compare(dot + 1, 3, "kvl") != 0;
}

bool InRange(int id) { return id >= 0 && id <= s_life.maxId && size_t(id) < s_life.callKind.size(); }

// Runs one initialisation or finalisation function named so of the
// extension on an instance of the hidden object that belongs to no room.
bool RunLifecycleFunction(const CExtension& e, const std::string& name, int objectIndex, const char* missing)
{
    auto* instance = new CInstance(0, 0, 0, objectIndex, false);
    GCRoots_Add(instance);
    struct Release {
        CInstance* instance;
        ~Release()
        {
            GCRoots_Release(instance);
            instance->Release();
        }
    } release{instance};
    RValue result = RValue_Number(0);
    RValue args[1] = {RValue_Undefined()};
    bool ok = true;
    const int script = Script_FindByName(("kvl_Script_" + name).c_str());
    if (script >= 0) {
        if (!Script_Execute(script, instance, instance, 0, &result, args)) {
            ValueRelease(&result);
            Error_Raise("The extension function %s failed", name.c_str());
            return false;
        }
    } else if (const CExternalFunction* f = e.FindFunction(name.c_str())) {
        if (InRange(f->id) && s_life.callKind[size_t(f->id)] == kCallLibrary)
            Extension_CallDllFunction(instance, instance, s_life.dispatch[size_t(f->id)], 0, args, &result);
    } else {
        Error_Raise(missing, name.c_str());
        ok = false;
    }
    ValueRelease(&result);
    return ok;
}

} // namespace

void Extension_BindLibraries()
{
    std::vector<std::unique_ptr<CExtension>>& table = Extension_Table();
    s_life = LifecycleState{};
    for (const auto& e : table) {
        if (!e || !Bound(*e)) continue;
        for (const CExtensionFile& file : e->files)
            for (const CExternalFunction& f : file.functions)
                if (f.id > s_life.maxId) s_life.maxId = f.id;
    }
    s_life.dispatch.assign(size_t(s_life.maxId) + 1, -1);
    s_life.callKind.assign(size_t(s_life.maxId) + 1, kCallNone);
    for (size_t index = 0; index < table.size(); ++index) {
        CExtension* e = table[index].get();
        if (!e || !Bound(*e)) continue;
        for (CExtensionFile& file : e->files) {
            if (!IsLibraryFile(file)) continue;
            std::string path;
            void* module = Extension_LoadDll(file.fileName->c_str(), &path);
            for (CExternalFunction& f : file.functions) {
                f.owner = int(index);
                if (f.id < 0) continue;
                int kinds[kExtensionMaxArgs] = {};
                for (int i = 0; i < kExtensionMaxArgs; ++i) kinds[i] = f.argKinds[i] == kExtensionKindText ? 1 : 0;
                const int convention = f.callKind == 12 ? 0 : 1;
                s_life.dispatch[size_t(f.id)] =
                    Extension_DefineFunction(module, path.c_str(), f.externalName ? f.externalName->c_str() : "", convention,
                                             f.argCount, kinds, f.resultKind == kExtensionKindText);
                s_life.callKind[size_t(f.id)] = file.kind == 5 ? kCallNever : kCallLibrary;
            }
            if (module) ExtensionInterface_Hand(module, path.c_str());
        }
    }
}

void Extension_Unbind() { s_life = LifecycleState{}; }

bool Extension_Initialize()
{
    for (const auto& e : Extension_Table()) {
        if (!e) continue;
        for (const CExtensionFile& file : e->files) {
            if (!file.initName || file.initName->empty()) continue;
            if (!RunLifecycleFunction(*e, *file.initName, ObjectType_Count() - 1, "Could not locate initialization function %s"))
                return false;
        }
    }
    return true;
}

bool Extension_Finalize()
{
    for (const auto& e : Extension_Table()) {
        if (!e) continue;
        for (const CExtensionFile& file : e->files) {
            if (!file.finalName || file.finalName->empty()) continue;
            if (!RunLifecycleFunction(*e, *file.finalName, 0, "Could not locate finalization function %s")) return false;
        }
    }
    return true;
}

bool Extension_CallFunction(CInstance* self, CInstance* other, int id, int argc, RValue* args, RValue* result)
{
    if (!InRange(id) || s_life.callKind[size_t(id)] != kCallLibrary) return false;
    Extension_CallDllFunction(self, other, s_life.dispatch[size_t(id)], argc, args, result);
    return true;
}

int Extension_FindFunctionId(const char* name)
{
    // An empty script-visible name names nothing.
    if (!name || !*name) return -1;
    for (const auto& e : Extension_Table()) {
        if (!e) continue;
        for (const CExtensionFile& file : e->files)
            for (const CExternalFunction& f : file.functions)
                if (f.name && *f.name == name && f.id >= 0) return f.id;
    }
    return -1;
}

bool Extension_IdExists(int id) { return InRange(id) && s_life.callKind[size_t(id)] != kCallNone; }
