// ds_list_* built-ins. Only ds_list_create and ds_list_clear take the
// data-structure lock (extensions create and clear lists from other threads);
// the rest belong to the main thread.
#include "Files/StdLib/DsBuiltinsCommon.h"
#include "Files/StdLib/Compare.h"

// Maps script calls on lists, and a few native entry points, onto CDsList objects in the shared
// pool g_Ds.lists. A handler resolves its list through List, returns if that is null, and
// otherwise lets a method of the list do the work. Nested structures are stored as plain values
// whose kind carries a mark bit, which the mark handlers set and test and most reads strip. The
// native functions pack their ids into script values and reuse the same lookup or handlers.
#define HANDLER(name) void name([[maybe_unused]] RValue& result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

static inline CDsList* List(const RValue* args, int index = 0, int* id = nullptr)
{
    return DsArg(args, index, REFTAG_DS_LIST, g_Ds.lists, id);
}

HANDLER(F_DsListCreate)
{
    DsLockGuard lock;
    // On failure DsCreate leaves result untouched, which DsApi_ListCreate relies on to detect it.
    DsCreate(result, g_Ds.lists, REFTAG_DS_LIST);
}

// Only the range of the id is an error: an emptied slot is passed over.
HANDLER(F_DsListDestroy)
{
    int id = Arg_GetRefIndexChecked(args, 0, REFTAG_DS_LIST, g_Ds.lists.count);
    if (id < 0) return;
    DsList_Destroy(id);
}

HANDLER(F_DsListClear)
{
    // Taken before the lookup, so finding the list and clearing it happen under one hold.
    DsLockGuard lock;
    if (CDsList* l = List(args)) l->Clear();
}

HANDLER(F_DsListCopy)
{
    CDsList* d = List(args);
    if (!d) return;
    CDsList* s = List(args, 1);
    if (s) d->Copy(s);
}

HANDLER(F_DsListSize)
{
    if (CDsList* l = List(args)) DsSetNumber(result, l->count);
}

HANDLER(F_DsListEmpty)
{
    if (CDsList* l = List(args)) DsSetNumber(result, l->count == 0 ? 1 : 0);
}

HANDLER(F_DsListAdd)
{
    CDsList* l = List(args);
    if (!l) return;
    // Each argument after the list is appended in order: (list, a, b) adds two entries, and the
    // list alone adds none.
    for (int i = 1; i < argc; ++i) l->Add(&args[i]);
}

HANDLER(F_DsListInsert)
{
    CDsList* l = List(args);
    if (!l) return;
    int pos = Arg_GetInt32(args, 1);
    l->Insert(pos, &args[2]);
}

HANDLER(F_DsListReplace)
{
    CDsList* l = List(args);
    if (!l) return;
    int pos = Arg_GetInt32(args, 1);
    l->Replace(pos, &args[2]);
}

// The deleted value is released; a structure it named stays alive.
HANDLER(F_DsListDelete)
{
    CDsList* l = List(args);
    if (!l) return;
    l->Delete(Arg_GetInt32(args, 1));
}

HANDLER(F_DsListFindIndex)
{
    if (CDsList* l = List(args)) DsSetNumber(result, l->FindIndex(&args[1]));
}

HANDLER(F_DsListFindValue)
{
    CDsList* l = List(args);
    if (!l) return;
    // A null from At means there is no such entry, and result is left alone. The mark bits are
    // stripped so that scripts see an ordinary kind.
    if (RValue* v = l->At(Arg_GetInt32(args, 1))) DsCopyUnmarked(result, v);
}

// Tests one mark bit in the kind of the entry. If there is no such entry, result is not set to
// false but stays as it was.
static void MarkQuery(RValue& result, const RValue* args, uint32_t mark)
{
    CDsList* l = List(args);
    if (!l) return;
    if (RValue* v = l->At(Arg_GetInt32(args, 1))) {
        ValueRelease(&result);
        result = RValue_Bool((v->kind & mark) != 0);
    }
}

HANDLER(F_DsListIsMap) { MarkQuery(result, args, DS_MARK_MAP); }
HANDLER(F_DsListIsList) { MarkQuery(result, args, DS_MARK_LIST); }

static void MarkAs(RValue& result, const RValue* args, uint32_t mark)
{
    // Stored first, so a bad list or a missing entry answers -1; success replaces it with the
    // entry's value.
    DsSetNumber(result, -1);
    CDsList* l = List(args);
    if (!l) return;
    RValue* v = l->At(Arg_GetInt32(args, 1));
    if (!v) return;
    // Only a bit of the kind changes; the stored value, such as a map's id, remains the same.
    v->kind |= mark;
    DsCopyUnmarked(result, v);
}

HANDLER(F_DsListMarkAsList) { MarkAs(result, args, DS_MARK_LIST); }
HANDLER(F_DsListMarkAsMap) { MarkAs(result, args, DS_MARK_MAP); }

// The sort is stable (values within the epsilon keep their order) and marks
// travel with their values.
HANDLER(F_DsListSort)
{
    CDsList* l = List(args);
    if (!l) return;
    l->Sort(Arg_GetBool(args, 1));
}

HANDLER(F_DsListShuffle)
{
    if (CDsList* l = List(args)) l->Shuffle();
}

HANDLER(F_DsListWrite)
{
    if (CDsList* l = List(args)) DsSetText(result, l->WriteToString());
}

HANDLER(F_DsListRead)
{
    CDsList* l = List(args);
    if (!l) return;
    const char* text = Arg_GetString(args, 1);
    l->ReadFromString(text, DsLegacyFlag(argc, args));
}

HANDLER(F_DsListSet)
{
    int id = 0;
    CDsList* l = List(args, 0, &id);
    if (!l) return;
    int pos = Arg_GetInt32(args, 1);
    // The id is fetched only for this warning. Position 0 and above go to Set, including positions
    // past the end.
    if (pos < 0) {
        Error_Warn("LIST %d index is negative (%d)\n", id, pos);
        return;
    }
    l->Set(pos, &args[2], nullptr);
}

HANDLER(F_DsListSetPre)
{
    CDsList* l = List(args);
    if (!l) return;
    l->Set(Arg_GetInt32(args, 1), &args[2], nullptr);
    // Copies the argument instead of reading the entry back from the list.
    ValueCopy(&result, &args[2]);
}

// Hands back the overwritten value as it was stored, marks included.
HANDLER(F_DsListSetPost)
{
    CDsList* l = List(args);
    if (!l) return;
    l->Set(Arg_GetInt32(args, 1), &args[2], &result);
}

// ---------------------------------------------------------------------------
// Native entry points

int32_t DsApi_ListCreate()
{
    RValue result = RValue_Undefined();
    F_DsListCreate(result, nullptr, nullptr, 0, nullptr);
    // The value starts undefined and becomes a reference only on success, so undefined here means
    // the creation failed and the caller gets -1.
    int32_t id = result.Kind() == VALUE_UNDEFINED ? -1 : Arg_GetInt32(&result, 0);
    ValueFree(&result);
    return id;
}

void DsApi_ListClear(int32_t list)
{
    // A plain number is accepted where a list reference is expected, so native callers need no
    // typed reference.
    RValue args[1] = {RValue_Number(list)};
    RValue result = RValue_Undefined();
    F_DsListClear(result, nullptr, nullptr, 1, args);
    ValueFree(&result);
}

void DsApi_ListAddMap(int32_t list, int32_t map)
{
    // Covers both the append and the marking, so no other holder of the lock can change the list
    // between the two steps.
    DsLockGuard lock;
    RValue args[2] = {RValue_Number(list), RValue_Number(map)};
    CDsList* l = List(args);
    if (!l) return;
    l->Add(&args[1]);
    // The slot is read again after the append, so the mark is applied only if the id still names
    // the same list.
    if (g_Ds.lists.Get(list) != l) return;
    // The new entry is the last one: if the list had 3 entries, count is now 4 and the index is 3.
    // Without the mark the map's id would look like any other number.
    RValue markArgs[2] = {RValue_Number(list), RValue_Number(l->count - 1)};
    RValue result = RValue_Undefined();
    F_DsListMarkAsMap(result, nullptr, nullptr, 2, markArgs);
    ValueFree(&result);
}

void DsApi_ListAddInt64(int32_t list, int64_t value)
{
    RValue args[1] = {RValue_Number(list)};
    CDsList* l = List(args);
    if (!l) return;
    // Kept as a 64-bit integer because a double is exact only up to 2^53; 9007199254740993 would
    // turn into 9007199254740992.
    RValue v = RValue_Int64(value);
    l->Add(&v);
}
