// ds_stack_*, ds_queue_* and ds_priority_* built-ins. None of them takes the
// data-structure lock: stacks, queues and priority queues belong to the main
// thread.
#include "Files/StdLib/DsBuiltinsCommon.h"
#include "Files/StdLib/Compare.h"

// Exposes the stack, queue and priority queue containers to script calls. A handler turns its
// first argument into a container of the right kind through DsArg and passes the remaining
// arguments, or result, on to the container's own methods. When the lookup gives nothing the
// handler ends there, with no container changed and nothing of its own written to result. Create
// and destroy work on the shared tables in g_Ds instead, adding or removing the slot that later
// calls find by id.
#define HANDLER(name) void name([[maybe_unused]] RValue& result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// The index picks which argument holds the id, so copy can resolve its source from argument 1 with
// the same tag and table check as its destination.
static inline CDsStack* Stack(const RValue* args, int index = 0)
{
    return DsArg(args, index, REFTAG_DS_STACK, g_Ds.stacks);
}
static inline CDsQueue* Queue(const RValue* args, int index = 0)
{
    return DsArg(args, index, REFTAG_DS_QUEUE, g_Ds.queues);
}
static inline CDsPriority* Priority(const RValue* args, int index = 0)
{
    return DsArg(args, index, REFTAG_DS_PRIORITY, g_Ds.priorities);
}

// ---------------------------------------------------------------------------
// Stacks

HANDLER(F_DsStackCreate) { DsCreate(result, g_Ds.stacks, REFTAG_DS_STACK); }

HANDLER(F_DsStackDestroy)
{
    // DsArg fills id, and it is read only after a successful lookup, so it needs no starting
    // value. DsDestroy wants the slot number, not the pointer.
    int id;
    if (DsArg(args, 0, REFTAG_DS_STACK, g_Ds.stacks, &id)) DsDestroy(g_Ds.stacks, id);
}

HANDLER(F_DsStackClear)
{
    if (CDsStack* s = Stack(args)) s->Clear();
}

HANDLER(F_DsStackCopy)
{
    // Argument 0 is the destination and argument 1 the source. Both must resolve before anything
    // is copied, so a bad source leaves the destination as it was.
    CDsStack* d = Stack(args);
    if (!d) return;
    CDsStack* s = Stack(args, 1);
    if (s) d->Copy(s);
}

HANDLER(F_DsStackSize)
{
    if (CDsStack* s = Stack(args)) DsSetNumber(result, s->count);
}

HANDLER(F_DsStackEmpty)
{
    if (CDsStack* s = Stack(args)) DsSetNumber(result, s->count == 0 ? 1 : 0);
}

HANDLER(F_DsStackPush)
{
    CDsStack* s = Stack(args);
    if (!s) return;
    // args[0] is the stack id, so values start at 1 and go on in argument order: with argc 4,
    // args[1] is pushed first and args[3] last. With argc 1 nothing is pushed.
    for (int i = 1; i < argc; ++i) s->Push(&args[i]);
}

HANDLER(F_DsStackPop)
{
    if (CDsStack* s = Stack(args)) s->Pop(&result);
}

HANDLER(F_DsStackTop)
{
    if (CDsStack* s = Stack(args)) s->Top(&result);
}

HANDLER(F_DsStackWrite)
{
    if (CDsStack* s = Stack(args)) DsSetText(result, s->WriteToString());
}

HANDLER(F_DsStackRead)
{
    CDsStack* s = Stack(args);
    if (!s) return;
    const char* text = Arg_GetString(args, 1);
    s->ReadFromString(text, DsLegacyFlag(argc, args));
}

// ---------------------------------------------------------------------------
// Queues

HANDLER(F_DsQueueCreate) { DsCreate(result, g_Ds.queues, REFTAG_DS_QUEUE); }

HANDLER(F_DsQueueDestroy)
{
    int id;
    if (DsArg(args, 0, REFTAG_DS_QUEUE, g_Ds.queues, &id)) DsDestroy(g_Ds.queues, id);
}

HANDLER(F_DsQueueClear)
{
    if (CDsQueue* q = Queue(args)) q->Clear();
}

HANDLER(F_DsQueueCopy)
{
    CDsQueue* d = Queue(args);
    if (!d) return;
    CDsQueue* s = Queue(args, 1);
    if (s) d->Copy(s);
}

HANDLER(F_DsQueueSize)
{
    if (CDsQueue* q = Queue(args)) DsSetNumber(result, q->Size());
}

HANDLER(F_DsQueueEmpty)
{
    // Emptiness is judged by the two positions meeting, without asking for the size.
    if (CDsQueue* q = Queue(args)) DsSetNumber(result, q->head == q->tail ? 1 : 0);
}

HANDLER(F_DsQueueEnqueue)
{
    CDsQueue* q = Queue(args);
    if (!q) return;
    // Values join in argument order, so args[1] is enqueued ahead of args[2].
    for (int i = 1; i < argc; ++i) q->Enqueue(&args[i]);
}

HANDLER(F_DsQueueDequeue)
{
    if (CDsQueue* q = Queue(args)) q->DequeueInto(&result);
}

HANDLER(F_DsQueueHead)
{
    if (CDsQueue* q = Queue(args)) q->Head(&result);
}

HANDLER(F_DsQueueTail)
{
    if (CDsQueue* q = Queue(args)) q->Tail(&result);
}

HANDLER(F_DsQueueWrite)
{
    if (CDsQueue* q = Queue(args)) DsSetText(result, q->WriteToString());
}

HANDLER(F_DsQueueRead)
{
    CDsQueue* q = Queue(args);
    if (!q) return;
    const char* text = Arg_GetString(args, 1);
    q->ReadFromString(text, DsLegacyFlag(argc, args));
}

// ---------------------------------------------------------------------------
// Priority queues

HANDLER(F_DsPriorityCreate) { DsCreate(result, g_Ds.priorities, REFTAG_DS_PRIORITY); }

HANDLER(F_DsPriorityDestroy)
{
    int id;
    if (DsArg(args, 0, REFTAG_DS_PRIORITY, g_Ds.priorities, &id)) DsDestroy(g_Ds.priorities, id);
}

HANDLER(F_DsPriorityClear)
{
    if (CDsPriority* q = Priority(args)) q->Clear();
}

HANDLER(F_DsPriorityCopy)
{
    CDsPriority* d = Priority(args);
    if (!d) return;
    CDsPriority* s = Priority(args, 1);
    if (s) d->Copy(s);
}

HANDLER(F_DsPrioritySize)
{
    if (CDsPriority* q = Priority(args)) DsSetNumber(result, q->count);
}

HANDLER(F_DsPriorityEmpty)
{
    if (CDsPriority* q = Priority(args)) DsSetNumber(result, q->count == 0 ? 1 : 0);
}

HANDLER(F_DsPriorityAdd)
{
    if (CDsPriority* q = Priority(args)) q->Add(&args[1], &args[2]);
}

HANDLER(F_DsPriorityChangePriority)
{
    if (CDsPriority* q = Priority(args)) q->ChangePriority(&args[1], &args[2]);
}

HANDLER(F_DsPriorityFindPriority)
{
    CDsPriority* q = Priority(args);
    if (!q) return;
    // The index from FindValue also selects the matching entry in priorities: values and
    // priorities run in parallel and must be kept in step. A negative index means no match, and
    // result is then left alone.
    int i = q->FindValue(&args[1]);
    if (i >= 0) ValueCopy(&result, &q->priorities[i]);
}

HANDLER(F_DsPriorityDeleteValue)
{
    if (CDsPriority* q = Priority(args)) q->DeleteValue(&args[1]);
}

HANDLER(F_DsPriorityDeleteMin)
{
    if (CDsPriority* q = Priority(args)) q->DeleteMin(&result);
}

HANDLER(F_DsPriorityFindMin)
{
    CDsPriority* q = Priority(args);
    if (!q) return;
    // FindMin yields an index, not a value, and the queue keeps the entry; the value is copied out
    // so that result holds its own reference. DeleteMin is the call that takes the entry away.
    int i = q->FindMin();
    if (i >= 0) ValueCopy(&result, &q->values[i]);
}

HANDLER(F_DsPriorityDeleteMax)
{
    if (CDsPriority* q = Priority(args)) q->DeleteMax(&result);
}

HANDLER(F_DsPriorityFindMax)
{
    CDsPriority* q = Priority(args);
    if (!q) return;
    int i = q->FindMax();
    if (i >= 0) ValueCopy(&result, &q->values[i]);
}

HANDLER(F_DsPriorityWrite)
{
    if (CDsPriority* q = Priority(args)) DsSetText(result, q->WriteToString());
}

// The legacy flag here is read as a bool, and only from exactly three arguments.
HANDLER(F_DsPriorityRead)
{
    CDsPriority* q = Priority(args);
    if (!q) return;
    const char* text = Arg_GetString(args, 1);
    // The argc test comes first, so args[2] is not touched when only two arguments were passed.
    bool legacy = argc == 3 && Arg_GetBool(args, 2);
    q->ReadFromString(text, legacy);
}
