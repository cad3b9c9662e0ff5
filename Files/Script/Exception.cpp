// Script exceptions: try records, throw, dispatch to catch and finally
// blocks across call records and frames, and the unhandled-exception path.
#include "Files/Script/Exception.h"
#include "Files/Script/VMInternal.h"
#include "Files/Script/Method.h"
#include "Files/Script/ScriptLookup.h"
#include "Files/Script/Error.h"
#include "Files/Script/Convert.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "Files/Script/Roots.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Carries a script exception from the place it is raised to the nearest live try record. The try
// hook pushes a record on the current call record's list, and a throw stores its value in
// g_VMException.pending and runs Exception_Dispatch. That walks outwards from the current frame,
// returning from calls without a live try, until SetHandler points a frame at its catch or finally
// block and leaves the resume data in g_VMException. If no frame can catch, an exception struct
// leaves as a native QVKVLException and another value becomes a runtime error. Exception_Unhandled
// is the last stage, which runs the game's handler or shows a report and then ends the run.
VMExceptionState g_VMException = {RValue_Undefined(), false, false, nullptr, 0, 0, 0, 0};

namespace {

// Undefined while no handler is set. Exception_Unhandled tests it with JS_IsCallable to choose
// between calling it and showing its own report.
RValue g_UnhandledHandler = RValue_Undefined();
namespace {
// A rooted struct whose one member is the handler, so that a method or a
// function object set as the handler is kept alive by the collector.
CScriptObject* s_HandlerHolder = nullptr;

void KeepHandlerAlive(const RValue* handler)
{
    // A holder that is no longer among the roots may already have been collected, so its pointer
    // is dropped without being used.
    if (!s_HandlerHolder || !GCRoots_Contains(s_HandlerHolder)) {
        s_HandlerHolder = nullptr;
        // Only an object needs a root. Without a holder there is also no earlier handler to let
        // go, so nothing is made for undefined.
        if ((handler->kind & VALUE_KIND_MASK) != VALUE_OBJECT || !handler->obj) return;
        s_HandlerHolder = Struct_New();
        s_HandlerHolder->m_className = "@@UnhandledHandler@@";
        GCRoots_Add(s_HandlerHolder);
    }
    // An existing holder takes whatever value is set, undefined included, so that the former
    // handler is no longer kept alive through it.
    RValue copy = *handler;
    s_HandlerHolder->SetMember("handler", &copy, 0);
}
} // namespace
ExceptionExitFunc g_ExitHook = nullptr;

bool LiveTry(const VMCallRecord* rec);

VMCallRecord* CurrentRecord(VMFrame* f) { return f ? f->record : nullptr; }

void CheckMarker(const VMCallRecord* rec)
{
    // A null record passes. A damaged one stops the process here, before the walk follows its
    // links or its try list.
    if (rec && rec->marker != VM_CALL_MARKER) {
        fprintf(stderr, "interpreter: call record marker damaged\n");
        abort();
    }
}

VMCallRecord* CallerRecord(const VMCallRecord* rec)
{
    // A record without calling code is the outermost one of its chain, so the walk ends with null.
    if (!rec || !rec->callerCode) return nullptr;
    VMCallRecord* c = VM_CallerRecord(rec);
    CheckMarker(c);
    return c;
}

void F_TryHook(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    (void)result;
    VMFrame* f = g_CurrentFrame;
    if (!f || !f->record) return;
    CheckMarker(f->record);
    auto* t = (VMTry*)MemMgr_Alloc(sizeof(VMTry));
    if (!t) { Error_OutOfMemory((unsigned long long)sizeof(VMTry)); return; }
    t->self = self;
    t->other = other;
    // The hook's arguments lie on the frame's stack at its top (args may be
    // a copy of them, when they do not start on an 8-byte boundary): the
    // block resumes with the stack as it was before they were pushed.
    t->stackPos = VM_Pos(f, f->sp + 16 * (argc > 0 ? argc : 0));
    // An offset of -1 means that the block does not exist, or that it has already been used.
    // LiveTry and SetHandler rely on this.
    t->catchOffset = argc > 0 ? RValue_ToInt32(&args[0]) : -1;
    t->finallyOffset = argc > 1 ? RValue_ToInt32(&args[1]) : -1;
    t->argc = f->argc;
    t->argsPos = VM_Pos(f, f->args);
    t->ownerDepth = g_ScriptState.ownerStackDepth - 1;
    // New records go to the head, so the innermost try of a call is found first and unhooking is a
    // simple pop.
    t->next = f->record->tryList;
    f->record->tryList = t;
}

// Pops the newest record of the current call and puts back the self and other it saved. It must
// pair with one @@try_hook@@ in the same call, and it also removes a record whose blocks have been
// used. An empty list is left alone.
void F_TryUnhook(RValue&, CInstance*, CInstance*, int, RValue*)
{
    VMFrame* f = g_CurrentFrame;
    if (!f || !f->record || !f->record->tryList) return;
    VMTry* t = f->record->tryList;
    f->self = t->self;
    f->other = t->other;
    f->record->tryList = t->next;
    MemMgr_Free(t);
}

// Marks the exception as dealt with. Because pendingSet is now false, a @@finish_finally@@ that
// follows does not throw the value again.
void F_FinishCatch(RValue&, CInstance*, CInstance*, int, RValue*)
{
    g_VMException.pendingSet = false;
    g_VMException.catchingFrame = nullptr;
    ValueFree(&g_VMException.pending);
}

void F_FinishFinally(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Still pending here means that no catch finished with the exception, as in a try with only a
    // finally block, so the search goes on outwards. Exception_Dispatch may leave by a native
    // throw, and result is then untouched.
    if (g_VMException.pendingSet) {
        Exception_Dispatch();
        ValueRelease(&result);
        ValueInitCopy(&result, &g_VMException.pending);
    }
}

void F_Throw(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // A throw without an argument throws undefined. A throw from inside a catch block replaces the
    // value that was pending.
    RValue v = argc > 0 ? args[0] : RValue_Undefined();
    ValueCopy(&g_VMException.pending, &v);
    g_VMException.pendingSet = true;
    Exception_Dispatch();
}

// Sets the handler and returns the one it replaces. An invalid argument raises an error and leaves
// the current handler in place.
void F_ExceptionUnhandledHandler(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue v = argc > 0 ? args[0] : RValue_Undefined();
    RValue handler;
    uint32_t k = v.kind & VALUE_KIND_MASK;
    if (k == VALUE_NUMBER || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF) {
        int fi = RValue_ToInt32(&v);
        // Three index ranges are accepted: the function table from 0, scripts from 100000 to
        // 499999, and extension functions from FUNCTION_INDEX_EXTENSION. For example, 100007 is
        // checked as script 7.
        bool valid = (fi >= 0 && fi < g_FunctionCount) || (fi >= 100000 && fi < 500000 && Script_Get(fi - 100000))
                  || (fi >= FUNCTION_INDEX_EXTENSION && Function_IndexExists(fi));
        if (!valid) {
            Error_Raise("attempting to call invalid function with script index %d", fi);
            return;
        }
        Method_MakeForIndex(&handler, fi);
    } else if (k == VALUE_UNDEFINED || JS_IsCallable(&v)) {
        // Undefined is allowed so that a game can remove its handler.
        handler = v;
    } else {
        Error_Raise("argument needs to be callable");
        return;
    }
    ValueRelease(&result);
    // The old handler moves to the result before the new one overwrites it.
    result = g_UnhandledHandler;
    g_UnhandledHandler = handler;
    KeepHandlerAlive(&handler);
}

void ExceptionToString(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    auto* o = reinterpret_cast<CScriptObject*>(self);
    RValue v = RValue_Undefined();
    if (o) { v.obj = o; v.kind = VALUE_OBJECT; }
    char* cursor = nullptr;
    char* base = nullptr;
    int capacity = 0;
    // RValue_ToText hands back a text buffer through base, which must be freed here once the
    // result string has been made.
    RValue_ToText(&cursor, &base, &capacity, &v);
    RValue_SetString(&result, base ? base : "");
    MemMgr_Free(base);
}

void BuildException(RValue* out, const char* message, const char* longMessage,
                    const char* script, int line, char** stackLines, int count)
{
    Error_BuildException(out, message, longMessage, script, line, stackLines, count);
    // A value that is not an object cannot take a prototype and is handed back as it was built.
    if ((out->kind & VALUE_KIND_MASK) != VALUE_OBJECT || !out->obj) return;
    CScriptObject* proto = CScriptObject::Alloc(1, VALUE_UNSET, OBJKIND_PROTOTYPE);
    proto->m_className = "[[QVKVLException]]";
    proto->m_flags |= OBJFLAG_EXTENSIBLE;
    proto->m_getOwn = g_ScriptState.plainStructGetOwn;
    CScriptMethod* ts = Function_CreateNative(ExceptionToString, 0);
    proto->SetSlotObject(Variable_GetOrAddSlot("toString"), ts, 0);
    out->obj->m_prototype = proto;
    // The prototype pointer was stored directly in the field, so the collector has to be told
    // about the new link here.
    GC_WriteBarrier(out->obj, proto);
}

// Goes by the class name alone. The answer decides whether an uncaught value is thrown natively
// and which report it gets.
bool IsExceptionStruct(const RValue& v)
{
    return (v.kind & VALUE_KIND_MASK) == VALUE_OBJECT && v.obj && v.obj->m_className
        && strcmp(v.obj->m_className, "QVKVLException") == 0;
}

// Makes the frame that catches resume at the handler.
void SetHandler(VMFrame* f, VMCallRecord* rec, VMTry* t)
{
    // Catch comes before finally. With offsets 40 and 80, the first throw resumes at 40 and sets
    // catchOffset to -1, so a throw from inside the catch block then resumes at 80.
    int offset = t->catchOffset != -1 ? t->catchOffset : t->finallyOffset;
    int idx = f->decoded ? Predecode_InstructionIndex(f->decoded, offset) : -1;
    if (idx < 0) {
        // A handler offset that names no instruction: the frame ends there.
        idx = f->decoded ? f->decoded->count : 0;
    }
    f->next = idx;
    VMExceptionState& ex = g_VMException;
    ex.catchingFrame = f;
    ex.resumePos = t->stackPos;
    ex.resumeArgc = t->argc;
    ex.resumeArgsPos = t->argsPos;
    ex.resumeOwnerDepth = t->ownerDepth;
    // A try record that has sent control to its catch block is spent: its
    // finally (if any) runs as plain code after the catch.
    // The record stays for the block's own @@try_unhook@@.
    (void)rec;
    if (t->catchOffset != -1) t->catchOffset = -1;
    else t->finallyOffset = -1;
    // The handler runs with the self and other of the moment the try was entered, whatever the
    // interrupted code had switched to.
    f->self = t->self;
    f->other = t->other;
}

// Looks only at the newest record. Once both its offsets are -1, an older record behind it counts
// again only after @@try_unhook@@ has popped it.
bool LiveTry(const VMCallRecord* rec)
{
    return rec && rec->tryList && (rec->tryList->catchOffset != -1 || rec->tryList->finallyOffset != -1);
}

} // namespace

void Exception_Build(RValue* out, const char* message, const char* longMessage,
                     const char* script, int line, char** stackLines, int count)
{
    BuildException(out, message, longMessage, script, line, stackLines, count);
}

void Exception_FreeTryList(VMTry* list)
{
    while (list) {
        VMTry* n = list->next;
        MemMgr_Free(list);
        list = n;
    }
}

// Makes the same search as Exception_Dispatch but changes nothing, so it can be asked before
// anything is thrown.
bool VM_HasActiveTry()
{
    for (VMFrame* f = g_CurrentFrame; f; f = f->parent) {
        VMCallRecord* rec = f->record;
        // Bounds the walk to the frame's own calls: a depth of 2 lets three records be examined,
        // the current one and two callers.
        int steps = f->depth;
        while (rec) {
            CheckMarker(rec);
            if (LiveTry(rec)) return true;
            if (steps-- <= 0) break;
            rec = CallerRecord(rec);
        }
    }
    return false;
}

// The value must already be in g_VMException.pending. A normal return usually means that a handler
// was set; with none, an exception struct leaves as a C++ exception, so callers must not count on
// code after the call.
void Exception_Dispatch()
{
    VMExceptionState& ex = g_VMException;
    for (VMFrame* f = g_CurrentFrame; f; f = f->parent) {
        // Return from script calls without try blocks inside this frame.
        VMCallRecord* rec = CurrentRecord(f);
        CheckMarker(rec);
        // Stops at depth 0, so the frame's outermost record stays in place even when it has no
        // try. The search then moves to the parent frame.
        while (f->depth > 0 && rec && !LiveTry(rec)) {
            VM_ReturnFromCall(f, nullptr, VT_ERROR, false);
            rec = f->record;
            CheckMarker(rec);
        }
        ex.handlerFound = true;
        if (LiveTry(rec)) {
            SetHandler(f, rec, rec->tryList);
            return;
        }
    }
    ex.handlerFound = false;
    RValue v = ex.pending;
    if (IsExceptionStruct(v)) {
        QVKVLException e(v);
        throw e;
    }
    char* cursor = nullptr;
    char* base = nullptr;
    int capacity = 0;
    RValue_ToText(&cursor, &base, &capacity, &v);
    if (!base) return;
    char text[1024];
    // Copied to a local buffer, cut at 1023 characters, so that the allocated text can be freed
    // before Error_Raise, which may throw.
    snprintf(text, sizeof text, "%s", base);
    MemMgr_Free(base);
    Error_Raise("Unable to find a handler for exception %s\n", text);
}

// Brings an exception value held by native code back into script handling. With no live try it
// throws again, so the caller must be ready for that.
void Exception_PendNative(const RValue* exception)
{
    g_Arrays.indexError.pending = false;
    ValueCopy(&g_VMException.pending, exception);
    g_VMException.pendingSet = true;
    Exception_Dispatch();
}

void Exception_SetExitHook(ExceptionExitFunc hook) { g_ExitHook = hook; }

// Hands the exit code to the exit hook, which returns when the run cannot be
// left from here (a test's hook, or another thread than the main one).
// Without a hook (no host) the process ends at once with its output flushed,
// not through the process's destructors while other threads may still work.
void Exception_EndRun(int exitCode)
{
    if (g_ExitHook) {
        g_ExitHook(exitCode);
        return;
    }
    std::fflush(nullptr);
    _exit(exitCode);
}


void Exception_Unhandled(const RValue* exception)
{
    // The exit code stays 1 unless the game's handler returns another.
    int exitCode = 1;
    if (JS_IsCallable(&g_UnhandledHandler)) {
        // Cleared first, or a finally block inside the handler would throw the old exception
        // again.
        g_VMException.pendingSet = false;
        RValue result = RValue_Number(1.0);
        RValue arg;
        ValueInitCopy(&arg, exception);
        auto* global = reinterpret_cast<CInstance*>(g_GlobalInstance);
        Method_CallValue(global, global, &result, &g_UnhandledHandler, 1, &arg);
        ValueFree(&arg);
        // From here on errors are neither shown nor thrown, so a handler result that does not
        // convert to a number cannot start another round.
        g_Errors.suppressed = true;
        exitCode = RValue_ToInt32(&result);
        ValueFree(&result);
    } else {
        CTextWriter report;
        if (IsExceptionStruct(*exception)) {
            // 92 marks, a line end and the terminator fill the 94 bytes exactly.
            char rule[94];
            memset(rule, '#', 92);
            rule[92] = '\n';
            rule[93] = 0;
            report.Printf("%s", rule);
            // The struct's members are script data and may be missing or hold another kind, so
            // each is checked before its text is used.
            RValue* lm = exception->obj->FindMember("longMessage");
            report.Printf("%s", lm && (lm->kind & VALUE_KIND_MASK) == VALUE_STRING ? RValue_StringText(lm) ? RValue_StringText(lm) : "" : "");
            report.Printf("%s", rule);
            RValue* st = exception->obj->FindMember("stacktrace");
            if (st && (st->kind & VALUE_KIND_MASK) == VALUE_ARRAY && st->arr) {
                for (int i = 0; i < st->arr->length; ++i) {
                    const RValue& e = st->arr->elements[i];
                    const char* t = (e.kind & VALUE_KIND_MASK) == VALUE_STRING ? RValue_StringText(&e) : nullptr;
                    report.Printf("%s\n", t ? t : "");
                }
            }
        } else {
            char* cursor = nullptr;
            char* base = nullptr;
            int capacity = 0;
            RValue_ToText(&cursor, &base, &capacity, exception);
            report.Printf("%s\n", base ? base : "");
            MemMgr_Free(base);
        }
        Error_Show(report.GetText(), true);
    }
    Exception_EndRun(exitCode);
}

void Exception_InitFunctions()
{
    static const BuiltinFunction kBuiltins[] = {
        {"@@try_hook@@", F_TryHook, 2},
        {"@@try_unhook@@", F_TryUnhook, 0},
        {"@@finish_catch@@", F_FinishCatch, 0},
        {"@@finish_finally@@", F_FinishFinally, 0},
        {"@@throw@@", F_Throw, 1},
        {"exception_unhandled_handler", F_ExceptionUnhandledHandler, 1},
    };
    Function_AddMissing(kBuiltins);
}

void Exception_Shutdown()
{
    ValueFree(&g_VMException.pending);
    g_VMException.pendingSet = false;
    g_VMException.handlerFound = false;
    g_VMException.catchingFrame = nullptr;
    g_UnhandledHandler = RValue_Undefined();
    // With the pointer null, the next callable handler gets a new holder.
    s_HandlerHolder = nullptr;
}
