// The script engine's public header: everything the modules above it use.
// Other modules include this header only; the headers it gathers below, and
// the interpreter's own (VMInternal.h, PushPop.h, Bytecode.h), are the
// engine's internal ones.
#pragma once
#include "Files/Host/Host.h"

// Values and objects: RValue and its references, conversions, script
// objects, their named properties, methods, weak references.
#include "Files/Script/Value.h"
#include "Files/Script/Convert.h"
#include "Files/Script/NumberConvert.h"
#include "Files/Script/Object.h"
#include "Files/Script/Property.h"
#include "Files/Script/Method.h"
#include "Files/Script/WeakRef.h"
#include "Files/Script/Serialise.h"
#include "Files/Script/VisitedSet.h"

// Built-ins: the function table, typed argument access, the construct
// built-ins compiled code calls, variable names and slot access.
#include "Files/Script/Functions.h"
#include "Files/Script/Args.h"
#include "Files/Script/BuiltinPadded.h"
#include "Files/Script/ObjectBuiltins.h"
#include "Files/Script/VarNames.h"
#include "Files/Script/VariableAccess.h"
#include "Files/Script/NameMap.h"

// Running code: code entries, the interpreter's entry points, the script
// table, stored script values, errors, exceptions and the call stack text.
#include "Files/Script/Code.h"
#include "Files/Script/Interpreter.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/ScriptValueRun.h"
#include "Files/Script/Error.h"
#include "Files/Script/Exception.h"
#include "Files/Script/Callstack.h"

// The collector: collections, the root set and root scanners, the free
// thread.
#include "Files/Script/GC.h"
#include "Files/Script/Roots.h"
#include "Files/Script/FreeThread.h"

// The engine's module record: start-up, game end and shutdown of the values,
// interpreter, built-in table and collector.
const ModuleRecord& Script_Module();

// "-headless" as the settings handed to init gave it: errors show no
// dialog and the full collection is skipped. False before init and after
// shutdown.
bool Script_Headless();
