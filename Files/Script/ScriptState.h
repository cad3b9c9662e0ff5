// The script engine's process-wide state outside the collector's and the
// object table's own records: one record, read by the interpreter's fast
// paths as plain fields.
#pragma once
#include <cstdint>

class CScriptObject;
struct CScript;
class GCRootHolder;
struct RValue;

// The property hooks of an object kind (the property protocol's).
typedef int (*ObjectGetOwnHook)(CScriptObject* object, RValue* result, const char* name);
typedef int (*ObjectDeleteHook)(CScriptObject* object, RValue* result, const char* name, bool strict);
typedef int (*ObjectDefineOwnHook)(CScriptObject* object, const char* name, RValue* descriptor, bool strict);

struct ScriptState {
    bool headless = false;         // "-headless", kept from init

    // The interpreter.
    CScriptObject* currentContainer = nullptr;     // object whose variable the interpreter accesses
    CScriptObject* lastReferencedArray = nullptr;  // holder of the array last taken by reference
    uint32_t localsEpoch = 0;
    // The collector's owner stack: objects being filled, and beside each the
    // member the store writes (-1 unknown).
    CScriptObject** ownerStack = nullptr;
    int32_t* ownerSlots = nullptr;
    int ownerStackDepth = 0;
    // The argument array and count of the running native call (argument
    // built-ins, the extension interface).
    RValue* currentArgs = nullptr;
    int currentArgc = 0;
    // Set by the debug_event commands "VMBadRefsIgnore" / "VMBadRefsCrash" and
    // while the debugger evaluates a watch: reads through an undefined target
    // give undefined instead of an error.
    bool vmBadRefsIgnored = false;

    // Constructors.
    int  constructingCalls = 0;    // constructors running through new (a direct call is refused)
    bool constructing = false;     // set while a constructor runs under "@@NewKVLObject@@"
    CScriptObject* globalScope = nullptr;  // the global scope object (the loader sets it)
    // The property hooks of plain structs, set when the property protocol
    // registers them.
    ObjectGetOwnHook    plainStructGetOwn = nullptr;
    ObjectDeleteHook    plainStructDelete = nullptr;
    ObjectDefineOwnHook plainStructDefineOwn = nullptr;

    // Tables.
    CScript** scriptTable = nullptr;
    int scriptTableCount = 0;
    int32_t functionCapacity = 0;

    // The collector's root holder and its main-thread guard: off the main
    // thread an object operation prints the thread-safety error and asserts
    // in debug builds unless the tests turn the assertion off.
    GCRootHolder* gcRootHolder = nullptr;
#ifdef NDEBUG
    bool gcAssertMainThread = false;
#else
    bool gcAssertMainThread = true;
#endif

    // Errors and text.
    bool breakOnError = false;
    bool errorOnWarning = false;
    int  toTextNesting = 0;        // arrays and structs being printed
};
extern ScriptState g_ScriptState;
