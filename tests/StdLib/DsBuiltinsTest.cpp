// The data-structure built-ins, called by name through the built-in table the
// way the interpreter calls them.
#include "DsBuiltinsFixture.h"
#include "Files/StdLib/StdLibState.h"
#include <cmath>
#include <atomic>
#include <set>
#include <thread>

namespace ds_builtins_test {
namespace {

using DsBuiltins = DsBuiltinTest;

// ---------------------------------------------------------------------------
// Registration

struct Registered { const char* name; int argc; };
// The table order and counts the built-in table must carry.
const Registered kTable[] = {
    {"ds_set_precision", 1}, {"ds_exists", 2},
    {"ds_stack_create", 0}, {"ds_stack_destroy", 1}, {"ds_stack_clear", 1}, {"ds_stack_copy", 2},
    {"ds_stack_size", 1}, {"ds_stack_empty", 1}, {"ds_stack_push", -1}, {"ds_stack_pop", 1}, {"ds_stack_top", 1},
    {"ds_stack_write", 1}, {"ds_stack_read", 2},
    {"ds_queue_create", 0}, {"ds_queue_destroy", 1}, {"ds_queue_clear", 1}, {"ds_queue_copy", 2},
    {"ds_queue_size", 1}, {"ds_queue_empty", 1}, {"ds_queue_enqueue", -1}, {"ds_queue_dequeue", 1},
    {"ds_queue_head", 1}, {"ds_queue_tail", 1}, {"ds_queue_write", 1}, {"ds_queue_read", 2},
    {"ds_list_create", 0}, {"ds_list_destroy", 1}, {"ds_list_clear", 1}, {"ds_list_copy", 2}, {"ds_list_size", 1},
    {"ds_list_empty", 1}, {"ds_list_add", -1}, {"ds_list_insert", 3}, {"ds_list_replace", 3},
    {"ds_list_delete", 2}, {"ds_list_find_index", 2}, {"ds_list_find_value", 2}, {"ds_list_is_map", 2},
    {"ds_list_is_list", 2}, {"ds_list_mark_as_list", 2}, {"ds_list_mark_as_map", 2}, {"ds_list_sort", 2},
    {"ds_list_shuffle", 1}, {"ds_list_write", 1}, {"ds_list_read", 2}, {"ds_list_set", 3},
    {"ds_list_set_post", 3}, {"ds_list_set_pre", 3},
    {"ds_map_create", 0}, {"ds_map_destroy", 1}, {"ds_map_clear", 1}, {"ds_map_copy", 2}, {"ds_map_size", 1},
    {"ds_map_empty", 1}, {"ds_map_add", 3}, {"ds_map_set", 3}, {"ds_map_set_pre", 3}, {"ds_map_set_post", 3},
    {"ds_map_add_list", 3}, {"ds_map_add_map", 3}, {"ds_map_replace", 3}, {"ds_map_replace_list", 3},
    {"ds_map_replace_map", 3}, {"ds_map_delete", 2}, {"ds_map_exists", 2}, {"ds_map_keys_to_array", -1},
    {"ds_map_values_to_array", -1}, {"ds_map_find_value", 2}, {"ds_map_is_map", 2}, {"ds_map_is_list", 2},
    {"ds_map_find_previous", 2}, {"ds_map_find_next", 2}, {"ds_map_find_first", 1}, {"ds_map_find_last", 1},
    {"ds_map_write", 1}, {"ds_map_read", 2}, {"ds_map_secure_save", 2}, {"ds_map_secure_load", 1},
    {"ds_map_secure_load_buffer", 1}, {"ds_map_secure_save_buffer", 2},
    {"ds_priority_create", 0}, {"ds_priority_destroy", 1}, {"ds_priority_clear", 1}, {"ds_priority_copy", 2},
    {"ds_priority_size", 1}, {"ds_priority_empty", 1}, {"ds_priority_add", 3}, {"ds_priority_change_priority", 3},
    {"ds_priority_find_priority", 2}, {"ds_priority_delete_value", 2}, {"ds_priority_delete_min", 1},
    {"ds_priority_find_min", 1}, {"ds_priority_delete_max", 1}, {"ds_priority_find_max", 1},
    {"ds_priority_write", 1}, {"ds_priority_read", 2},
    {"ds_grid_create", 2}, {"ds_grid_destroy", 1}, {"ds_grid_copy", 2}, {"ds_grid_resize", 3}, {"ds_grid_width", 1},
    {"ds_grid_height", 1}, {"ds_grid_clear", 2}, {"ds_grid_set", 4}, {"ds_grid_set_pre", 4},
    {"ds_grid_set_post", 4}, {"ds_grid_add", 4}, {"ds_grid_multiply", 4}, {"ds_grid_set_region", 6},
    {"ds_grid_add_region", 6}, {"ds_grid_multiply_region", 6}, {"ds_grid_set_disk", 5}, {"ds_grid_add_disk", 5},
    {"ds_grid_multiply_disk", 5}, {"ds_grid_set_grid_region", 8}, {"ds_grid_add_grid_region", 8},
    {"ds_grid_multiply_grid_region", 8}, {"ds_grid_get", 3}, {"ds_grid_get_sum", 5}, {"ds_grid_get_max", 5},
    {"ds_grid_get_min", 5}, {"ds_grid_get_mean", 5}, {"ds_grid_get_disk_sum", 4}, {"ds_grid_get_disk_max", 4},
    {"ds_grid_get_disk_min", 4}, {"ds_grid_get_disk_mean", 4}, {"ds_grid_value_exists", 6},
    {"ds_grid_value_x", 6}, {"ds_grid_value_y", 6}, {"ds_grid_value_disk_exists", 5}, {"ds_grid_value_disk_x", 5},
    {"ds_grid_value_disk_y", 5}, {"ds_grid_shuffle", 1}, {"ds_grid_write", 1}, {"ds_grid_read", 2},
    {"ds_grid_sort", 3}, {"ds_grid_to_mp_grid", -1},
};

// Compares kTable with the stretch of g_Functions that DS_InitFunctions filled, which starts at
// the count the fixture noted just before. An argument count of -1 marks a built-in that takes a
// varying number, such as ds_stack_push.
TEST_F(DsBuiltins, RegistersEveryNameOnceInTableOrder)
{
    constexpr int kCount = int(sizeof kTable / sizeof kTable[0]);
    // A row lost from or added to kTable stops the build, so the table cannot change without this
    // number being changed as well.
    static_assert(kCount == 137);
    // Must hold before the loop, which would otherwise read entries that were not registered here.
    ASSERT_EQ(kCount, g_FunctionCount - m_dsFirst);
    std::set<std::string> names;
    for (int i = 0; i < kCount; ++i) {
        const BuiltinFunction& f = g_Functions[m_dsFirst + i];
        EXPECT_STREQ(kTable[i].name, f.name) << i;
        EXPECT_EQ(kTable[i].argc, f.argc) << kTable[i].name;
        EXPECT_NE(nullptr, f.handler) << kTable[i].name;
        int index = -1;
        EXPECT_TRUE(Function_FindIndex(kTable[i].name, &index));
        // The lookup by name has to end at the same entry; a name already taken by a core built-in
        // would show up as a different index.
        EXPECT_EQ(m_dsFirst + i, index) << kTable[i].name;
        names.insert(f.name);
    }
    // The set drops duplicates, so a name registered twice makes it smaller than the table.
    EXPECT_EQ(size_t(kCount), names.size());
}

// CallV puts one undefined value behind the arguments, and a missing argument is reported as
// undefined. With several missing, the first one is named: ds_list_insert given just the list
// complains about argument 2.
TEST_F(DsBuiltins, FewerArgumentsThanTheHandlerReadsRaiseInsteadOfReadingPastThem)
{
    RValue l = Call("ds_list_create", {});
    EXPECT_EQ("ds_list_size argument 1 incorrect type (undefined) expecting a ds_list", Error("ds_list_size", {}));
    EXPECT_EQ("ds_grid_create argument 2 incorrect type (undefined) expecting a Number (QVGI32)",
              Error("ds_grid_create", {N(1)}));
    EXPECT_EQ("ds_list_insert argument 2 incorrect type (undefined) expecting a Number (QVGI32)",
              Error("ds_list_insert", {l}));
}

// ---------------------------------------------------------------------------
// Stacks and queues

TEST_F(DsBuiltins, StackAndQueueCalls)
{
    // The fixture has emptied the pools, so the first structure of each family gets id 0.
    RValue s = Call("ds_stack_create", {});
    EXPECT_EQ("ds_stack:0", Fmt(s));
    RValue q = Call("ds_queue_create", {});
    EXPECT_EQ("ds_queue:0", Fmt(q));
    // The rows run in order on the same stack and queue, so each result depends on those above it.
    // Pushing 1, 2, 3 and popping gives 3, leaves 2 on top and a size of 2; a push without values
    // changes nothing. Popping an empty stack or reading an empty queue yields undefined without
    // an error. The emptiness tests answer with the numbers 1 and 0.
    struct Row { const char* name; std::vector<RValue> args; const char* want; } rows[] = {
        {"ds_stack_empty", {s}, "1"},
        {"ds_stack_push", {s, N(1), N(2), N(3)}, "undefined"},
        {"ds_stack_pop", {s}, "3"},
        {"ds_stack_top", {s}, "2"},
        {"ds_stack_size", {s}, "2"},
        {"ds_stack_push", {s}, "undefined"},
        {"ds_stack_size", {N(0)}, "2"},          // the plain slot number
        {"ds_stack_size", {S("0")}, "2"},        // a string that begins with a digit
        {"ds_stack_empty", {s}, "0"},
        {"ds_stack_pop", {s}, "2"},
        {"ds_stack_pop", {s}, "1"},
        {"ds_stack_pop", {s}, "undefined"},
        {"ds_stack_top", {s}, "undefined"},
        {"ds_stack_empty", {s}, "1"},
        {"ds_queue_enqueue", {q, S("a"), S("b")}, "undefined"},
        {"ds_queue_dequeue", {q}, "\"a\""},
        {"ds_queue_head", {q}, "\"b\""},
        {"ds_queue_tail", {q}, "\"b\""},
        {"ds_queue_size", {q}, "1"},
        {"ds_queue_empty", {q}, "0"},
        {"ds_queue_dequeue", {q}, "\"b\""},
        {"ds_queue_dequeue", {q}, "undefined"},
        {"ds_queue_head", {q}, "undefined"},
        {"ds_queue_tail", {q}, "undefined"},
        {"ds_queue_empty", {q}, "1"},
    };
    for (Row& r : rows) EXPECT_EQ(r.want, Fmt(CallV(r.name, r.args))) << r.name;

    // Copies and clears.
    Call("ds_stack_push", {s, N(7), S("x")});
    RValue s2 = Call("ds_stack_create", {});
    Call("ds_stack_copy", {s2, s});
    // The copy gives up its top value while the original still counts 2, so the two share no
    // storage.
    EXPECT_EQ("\"x\"", CallStr("ds_stack_pop", {s2}));
    EXPECT_EQ("2", CallStr("ds_stack_size", {s}));
    Call("ds_stack_clear", {s});
    EXPECT_EQ("0", CallStr("ds_stack_size", {s}));
    Call("ds_queue_enqueue", {q, N(1), N(2)});
    RValue q2 = Call("ds_queue_create", {});
    Call("ds_queue_copy", {q2, q});
    // The queue's copy hands out its oldest value first, and the source keeps both of its own.
    EXPECT_EQ("1", CallStr("ds_queue_dequeue", {q2}));
    EXPECT_EQ("2", CallStr("ds_queue_size", {q}));
    Call("ds_queue_clear", {q});
    EXPECT_EQ("1", CallStr("ds_queue_empty", {q}));
}

// A reference is checked by family first and then by slot. The queue q has id 0, which is also a
// valid stack slot, yet it is refused for being a queue. Plain numbers carry no family and go
// straight to the slot check.
TEST_F(DsBuiltins, ArgumentErrorsNameTheBuiltinTheArgumentAndTheKinds)
{
    RValue s = Call("ds_stack_create", {});
    RValue q = Call("ds_queue_create", {});
    // Exists to raise the number of queue slots to 2, the maximum named in the ds_queue_copy row.
    RValue q1 = Call("ds_queue_create", {});
    RValue l = Call("ds_list_create", {});
    // The maximum in the messages is the number of slots handed out, so valid ids lie below it:
    // with one stack, 1 is already out of range. For grids none has been created and the maximum
    // is 0.
    const struct { const char* name; std::vector<RValue> args; const char* want; } rows[] = {
        {"ds_stack_size", {q}, "ds_stack_size argument 1 incorrect type (ds_queue) expecting a ds_stack"},
        {"ds_stack_size", {RValue_Undefined()}, "ds_stack_size argument 1 incorrect type (undefined) expecting a ds_stack"},
        {"ds_stack_size", {N(1)}, "ds_stack_size argument 1 invalid reference to (ds_stack) - requested 1 max is 1"},
        {"ds_stack_size", {N(-1)}, "ds_stack_size argument 1 invalid reference to (ds_stack) - requested -1 max is 1"},
        {"ds_stack_size", {S("abc")}, "ds_stack_size argument 1 incorrect type (string) expecting a Number (QVGI32)"},
        {"ds_map_size", {l}, "ds_map_size argument 1 incorrect type (ds_list) expecting a ds_map"},
        {"ds_queue_copy", {q, Ref(REFTAG_DS_QUEUE, 5)},
         "ds_queue_copy argument 2 invalid reference to (ds_queue) - requested 5 max is 2"},
        {"ds_priority_add", {s, N(1), N(1)}, "ds_priority_add argument 1 incorrect type (ds_stack) expecting a ds_priority"},
        {"ds_grid_width", {N(0)}, "ds_grid_width argument 1 invalid reference to (ds_grid) - requested 0 max is 0"},
    };
    for (const auto& r : rows) {
        std::vector<RValue> a = r.args;
        EXPECT_EQ(r.want, Thrown([&] { CallV(r.name, a); })) << r.name;
    }
    (void)q1;
}

TEST_F(DsBuiltins, DestroyedIdsAreInvalidAndReused)
{
    RValue s = Call("ds_stack_create", {});
    Call("ds_stack_destroy", {s});
    // Destroying empties the slot but does not shrink the pool, so id 0 is refused although the
    // maximum is still 1.
    const char* gone = "ds_stack_size argument 1 invalid reference to (ds_stack) - requested 0 max is 1";
    EXPECT_EQ(gone, Error("ds_stack_size", {s}));
    EXPECT_EQ("ds_stack_destroy argument 1 invalid reference to (ds_stack) - requested 0 max is 1",
              Error("ds_stack_destroy", {s}));
    // A new stack takes over the emptied slot. An old reference to id 0 would then reach the new
    // stack, since a reference holds just family and index.
    EXPECT_EQ("ds_stack:0", CallStr("ds_stack_create", {}));

    RValue a = Call("ds_queue_create", {});
    RValue b = Call("ds_queue_create", {});
    Call("ds_queue_destroy", {b});
    // The destination is valid, so the check has to get as far as the source in argument 2.
    EXPECT_EQ("ds_queue_copy argument 2 invalid reference to (ds_queue) - requested 1 max is 2",
              Error("ds_queue_copy", {a, b}));

    // Each kind's destroy empties the slot.
    for (const char* kind : {"ds_priority", "ds_grid", "ds_list", "ds_map"}) {
        std::string create = std::string(kind) + "_create", destroy = std::string(kind) + "_destroy";
        // Grids have no size built-in, so the width stands in for it; they also need their
        // dimensions when created.
        std::string size = std::string(kind) == "ds_grid" ? "ds_grid_width" : std::string(kind) + "_size";
        RValue r = std::string(kind) == "ds_grid" ? Call(create.c_str(), {N(1), N(1)}) : Call(create.c_str(), {});
        Call(destroy.c_str(), {r});
        // Each of these pools was empty before, so the structure had id 0 and its pool has one
        // slot.
        EXPECT_EQ(size + " argument 1 invalid reference to (" + kind + ") - requested 0 max is 1",
                  Error(size.c_str(), {r}));
    }
    // ds_list_destroy passes over an emptied slot; ds_map_destroy warns.
    RValue l = Ref(REFTAG_DS_LIST, 0);
    // The loop above has left one emptied list slot. Destroying it again is silent, but an index
    // past the pool still raises.
    EXPECT_EQ("", Error("ds_list_destroy", {l}));
    EXPECT_EQ("ds_list_destroy argument 1 invalid reference to (ds_list) - requested 3 max is 1",
              Error("ds_list_destroy", {N(3)}));
    // Warning turns warnings into errors for the call so that the text can be caught; in normal
    // running this is a message and not an error.
    EXPECT_EQ("ds_map_destroy::Attempting to destroy a dsmap that is already null at index 0\n",
              Warning("ds_map_destroy", {N(0)}));
    EXPECT_EQ("ds_map_destroy argument 1 invalid reference to (ds_map) - requested 9 max is 1",
              Error("ds_map_destroy", {N(9)}));
}

// The written text names the kind it came from, and each read compares that with its own kind.
// Stack and list keep their contents on a mismatch, while a map is cleared before the text is
// looked at.
TEST_F(DsBuiltins, ReadingAnotherKindsTextLeavesTheStructureUnchanged)
{
    RValue s = Call("ds_stack_create", {});
    RValue q = Call("ds_queue_create", {});
    RValue l = Call("ds_list_create", {});
    // Each structure gets a different value, so a wrongly accepted text would be seen: the stack
    // would show 6 in place of 4.
    Call("ds_stack_push", {s, N(4)});
    Call("ds_list_add", {l, N(5)});
    Call("ds_queue_enqueue", {q, N(6)});
    RValue qt = Call("ds_queue_write", {q});
    Call("ds_stack_read", {s, qt});
    EXPECT_EQ("4", CallStr("ds_stack_top", {s}));
    // The list is tried with the stack's text in the same way and must still hold 5.
    RValue st = Call("ds_stack_write", {s});
    Call("ds_list_read", {l, st});
    EXPECT_EQ("5", CallStr("ds_list_find_value", {l, N(0)}));
    RValue m = Call("ds_map_create", {});
    Call("ds_map_add", {m, S("k"), N(1)});
    RValue lt = Call("ds_list_write", {l});
    Call("ds_map_read", {m, lt});
    EXPECT_EQ("0", CallStr("ds_map_size", {m}));   // emptied first
    // And the matching kind reads back.
    Call("ds_queue_read", {q, qt});
    EXPECT_EQ("6", CallStr("ds_queue_head", {q}));
}

// ---------------------------------------------------------------------------
// Lists

TEST_F(DsBuiltins, ListCalls)
{
    RValue l = Call("ds_list_create", {});
    // The rows build on each other. 5.000000001 is found as 5 because the precision is 1e-8. After
    // the inserts the list is 5, "a", 9; replacing and deleting leave "a", 8. Setting index 10
    // grows it to 11 entries and fills the gap with 0, which is also why set_post at the new index
    // 12 returns 0. set_pre returns the value just stored, set_post the one it replaced. After
    // clearing, 3, 1, 2 are sorted up and then down.
    const struct { const char* name; std::vector<RValue> args; const char* want; } rows[] = {
        {"ds_list_add", {l, N(5), S("a")}, "undefined"},
        {"ds_list_find_index", {l, S("a")}, "1"},
        {"ds_list_find_index", {l, N(5.000000001)}, "0"},
        {"ds_list_find_index", {l, N(6)}, "-1"},
        {"ds_list_insert", {l, N(2), N(9)}, "undefined"},     // at the count: appends
        {"ds_list_insert", {l, N(4), N(9)}, "undefined"},     // past it: nothing
        {"ds_list_insert", {l, N(-1), N(9)}, "undefined"},
        {"ds_list_size", {l}, "3"},
        {"ds_list_find_value", {l, N(2)}, "9"},
        {"ds_list_find_value", {l, N(3)}, "undefined"},
        {"ds_list_find_value", {l, N(-1)}, "undefined"},
        {"ds_list_replace", {l, N(2), N(8)}, "undefined"},
        {"ds_list_delete", {l, N(0)}, "undefined"},
        {"ds_list_delete", {l, N(5)}, "undefined"},
        {"ds_list_find_value", {l, N(0)}, "\"a\""},
        {"ds_list_size", {l}, "2"},
        {"ds_list_set", {l, N(10), N(1)}, "undefined"},
        {"ds_list_size", {l}, "11"},
        {"ds_list_find_value", {l, N(5)}, "0"},
        {"ds_list_set_pre", {l, N(1), N(3)}, "3"},
        {"ds_list_set_post", {l, N(1), N(4)}, "3"},
        {"ds_list_set_post", {l, N(12), N(4)}, "0"},
        {"ds_list_empty", {l}, "0"},
        {"ds_list_clear", {l}, "undefined"},
        {"ds_list_empty", {l}, "1"},
        {"ds_list_add", {l, N(3), N(1), N(2)}, "undefined"},
        {"ds_list_sort", {l, B(true)}, "undefined"},
        {"ds_list_find_value", {l, N(0)}, "1"},
        {"ds_list_find_value", {l, N(2)}, "3"},
        {"ds_list_sort", {l, B(false)}, "undefined"},
        {"ds_list_find_value", {l, N(0)}, "3"},
        {"ds_list_find_value", {l, N(2)}, "1"},
    };
    for (const auto& r : rows) {
        std::vector<RValue> a = r.args;
        EXPECT_EQ(r.want, Fmt(CallV(r.name, a))) << r.name;
    }
    // Replacing past the end raises, whereas deleting or inserting past the end is ignored. The
    // list has three entries here, so index 3 is the first one outside.
    EXPECT_EQ("ds_list_replace :: Trying to access an out-of-bounds index [| 3]", Error("ds_list_replace", {l, N(3), N(0)}));
    // A negative index in ds_list_set is a mere warning, and the size of 3 afterwards shows that
    // nothing was stored. The pre and post forms below raise an error for it.
    EXPECT_EQ("LIST 0 index is negative (-1)\n", Warning("ds_list_set", {l, N(-1), N(0)}));
    EXPECT_EQ("3", CallStr("ds_list_size", {l}));
    EXPECT_EQ("DS_LIST index is negative (-1)\n", Error("ds_list_set_pre", {l, N(-1), N(0)}));
    EXPECT_EQ("DS_LIST index is negative (-2)\n", Error("ds_list_set_post", {l, N(-2), N(0)}));

    RValue l2 = Call("ds_list_create", {});
    Call("ds_list_copy", {l2, l});
    EXPECT_EQ("3", CallStr("ds_list_size", {l2}));
    // The order after shuffling is random, so the check is that 1, 2 and 3 are all still there, by
    // their sum of 6.
    Call("ds_list_shuffle", {l2});
    double sum = 0;
    for (int i = 0; i < 3; ++i) sum += Real(Call("ds_list_find_value", {l2, N(i)}));
    EXPECT_EQ(6, sum);
}

// A mark is a bit in the kind of a stored value that makes the list the owner of the structure it
// refers to. Without a mark the value is a plain reference and the list has no say over the map.
TEST_F(DsBuiltins, ListMarksOwnNestedStructures)
{
    RValue l = Call("ds_list_create", {});
    RValue m = Call("ds_map_create", {});
    // Adding sets no mark, even though the value is a map reference; ds_list_is_map answers by the
    // mark and not by the reference's family.
    Call("ds_list_add", {l, m});
    EXPECT_EQ("false", CallStr("ds_list_is_map", {l, N(0)}));
    EXPECT_EQ("ds_map:0", CallStr("ds_list_mark_as_map", {l, N(0)}));   // the stored id, without its mark
    EXPECT_EQ("true", CallStr("ds_list_is_map", {l, N(0)}));
    EXPECT_EQ("false", CallStr("ds_list_is_list", {l, N(0)}));
    RValue v = Call("ds_list_find_value", {l, N(0)});
    // Compares the raw kind field and not Kind(), which hides the marks. A mark that escaped into
    // the script's copy would make this fail.
    EXPECT_EQ(VALUE_REF, v.kind);   // marks cleared in the copy
    Call("ds_list_mark_as_list", {l, N(0)});
    // The second mark is added to the first and does not replace it, so both questions are now
    // answered with true.
    EXPECT_EQ("true", CallStr("ds_list_is_map", {l, N(0)}));
    EXPECT_EQ("true", CallStr("ds_list_is_list", {l, N(0)}));
    // Outside the list, marking returns -1 and asking returns undefined, neither of which raises.
    EXPECT_EQ("-1", CallStr("ds_list_mark_as_list", {l, N(99)}));
    EXPECT_EQ("undefined", CallStr("ds_list_is_list", {l, N(99)}));
    Call("ds_list_destroy", {l});
    // Destroying the list reached the map through its mark, so the reference kept in m has gone
    // stale.
    EXPECT_EQ("ds_map_size argument 1 invalid reference to (ds_map) - requested 0 max is 1", Error("ds_map_size", {m}));
    EXPECT_EQ("", Error("ds_list_destroy", {l}));
    EXPECT_EQ("ds_list_size argument 1 invalid reference to (ds_list) - requested 0 max is 1", Error("ds_list_size", {l}));

    // Deleting a marked value leaves the structure alive.
    RValue l2 = Call("ds_list_create", {});
    RValue m2 = Call("ds_map_create", {});
    Call("ds_list_add", {l2, m2});
    Call("ds_list_mark_as_map", {l2, N(0)});
    Call("ds_list_delete", {l2, N(0)});
    // A size of 0 in place of a reference error shows that the map still exists; after the delete
    // the script has to destroy it itself.
    EXPECT_EQ("0", CallStr("ds_map_size", {m2}));
}

// ---------------------------------------------------------------------------
// Maps

TEST_F(DsBuiltins, MapCalls)
{
    RValue m = Call("ds_map_create", {});
    // Rows share one map. ds_map_add returns 1 for a new key and 0 for a present one, whose value
    // it leaves alone: "a" stays 1. ds_map_replace returns 1 when the key was there and 0 when it
    // had to be inserted, as with "b". The four keys a, b, c and d make the size 4, and deleting
    // an absent key changes nothing. The number 10 and the text "10" hash differently, so each
    // keeps a value of its own.
    const struct { const char* name; std::vector<RValue> args; const char* want; } rows[] = {
        {"ds_map_add", {m, S("a"), N(1)}, "1"},
        {"ds_map_add", {m, S("a"), N(2)}, "0"},
        {"ds_map_find_value", {m, S("a")}, "1"},
        {"ds_map_replace", {m, S("a"), N(2)}, "1"},
        {"ds_map_find_value", {m, S("a")}, "2"},
        {"ds_map_replace", {m, S("b"), N(3)}, "0"},
        {"ds_map_find_value", {m, S("b")}, "3"},
        {"ds_map_set", {m, S("c"), N(5)}, "undefined"},
        {"ds_map_set_post", {m, S("c"), N(6)}, "5"},
        {"ds_map_set_post", {m, S("d"), N(8)}, "8"},     // absent: the new value
        {"ds_map_set_pre", {m, S("c"), N(7)}, "7"},
        {"ds_map_find_value", {m, S("missing")}, "undefined"},
        {"ds_map_is_map", {m, S("missing")}, "undefined"},
        {"ds_map_exists", {m, S("missing")}, "0"},
        {"ds_map_exists", {m, S("c")}, "1"},
        {"ds_map_size", {m}, "4"},
        {"ds_map_empty", {m}, "0"},
        {"ds_map_delete", {m, S("d")}, "undefined"},
        {"ds_map_delete", {m, S("zz")}, "undefined"},
        {"ds_map_size", {m}, "3"},
        {"ds_map_add", {m, N(10), S("n")}, "1"},
        {"ds_map_add", {m, S("10"), S("s")}, "1"},
        {"ds_map_find_value", {m, N(10)}, "\"n\""},
        {"ds_map_find_value", {m, S("10")}, "\"s\""},
    };
    for (const auto& r : rows) {
        std::vector<RValue> a = r.args;
        EXPECT_EQ(r.want, Fmt(CallV(r.name, a))) << r.name;
    }
    // The setters refuse a null key with a message of their own before any hashing takes place.
    EXPECT_EQ("Illegal key type for ds_map", Error("ds_map_set", {m, RValue_Null(), N(1)}));
    // Add looks the key up first, and a null key cannot be hashed.
    EXPECT_EQ("REAL argument incorrect type null", Error("ds_map_add", {m, RValue_Null(), N(1)}));
    // Both returning forms refuse it in the same words as ds_map_set.
    EXPECT_EQ("Illegal key type for ds_map", Error("ds_map_set_pre", {m, RValue_Null(), N(1)}));
    EXPECT_EQ("Illegal key type for ds_map", Error("ds_map_set_post", {m, RValue_Null(), N(1)}));
    Call("ds_map_clear", {m});
    EXPECT_EQ("1", CallStr("ds_map_empty", {m}));
}

TEST_F(DsBuiltins, MapWalkVisitsEveryKeyOnceInOneOrder)
{
    RValue m = Call("ds_map_create", {});
    // Each key is seven times its value, so the values array can later be matched to the keys by
    // arithmetic alone.
    for (int i = 0; i < 20; ++i) Call("ds_map_add", {m, N(i * 7), N(i)});
    RValue keys = Call("ds_map_keys_to_array", {m});
    ASSERT_EQ(20, keys.arr->length);
    std::vector<std::string> walk;
    // The walk starts at the first key and asks for the successor of each until undefined comes
    // back, which marks the end.
    RValue k = Call("ds_map_find_first", {m});
    while (k.Kind() != VALUE_UNDEFINED) {
        walk.push_back(Fmt(k));
        k = Call("ds_map_find_next", {m, k});
    }
    ASSERT_EQ(20u, walk.size());
    // The array of keys must list them in walking order, whatever that order is; the test does not
    // expect insertion order.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Fmt(keys.arr->elements[i]), walk[i]);
    EXPECT_EQ(walk.back(), CallStr("ds_map_find_last", {m}));
    // Stepping back from the first key and forward from the last both give undefined, while
    // stepping back from the second key returns the first.
    EXPECT_EQ("undefined", CallStr("ds_map_find_previous", {m, keys.arr->elements[0]}));
    EXPECT_EQ(walk[0], CallStr("ds_map_find_previous", {m, keys.arr->elements[1]}));
    EXPECT_EQ("undefined", CallStr("ds_map_find_next", {m, keys.arr->elements[19]}));
    // Values come out in the same order as keys, so entry i of one belongs to entry i of the
    // other.
    RValue values = Call("ds_map_values_to_array", {m});
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(keys.arr->elements[i].real, values.arr->elements[i].real * 7);

    RValue e = Call("ds_map_create", {});
    // An empty map gives an empty array, and its first and last keys are undefined, so a walk over
    // it ends at once.
    EXPECT_EQ("[]", CallStr("ds_map_keys_to_array", {e}));
    EXPECT_EQ("undefined", CallStr("ds_map_find_first", {e}));
    EXPECT_EQ("undefined", CallStr("ds_map_find_last", {e}));
    // The optional second argument must be an array; a number there raises and is not ignored.
    EXPECT_EQ("expected array got number\n", Error("ds_map_keys_to_array", {m, N(5)}));
}

TEST_F(DsBuiltins, MapKeysAppendToAGivenArrayWithoutTouchingASharedOne)
{
    RValue m = Call("ds_map_create", {N(1)});   // one bucket: insertion order
    Call("ds_map_add", {m, S("x"), N(1)});
    Call("ds_map_add", {m, S("y"), N(2)});
    Call("ds_map_add", {m, S("z"), N(3)});
    RValue given = A(std::vector<double>{1, 2});
    given.arr->owner = 12345;                   // another owner, shared by the fixture and the call
    // The array belongs to another owner, so the call extends a copy: the result has five entries,
    // and the array passed in keeps its two.
    RValue r = Call("ds_map_keys_to_array", {m, given});
    EXPECT_EQ("[1,2,\"x\",\"y\",\"z\"]", Fmt(r));
    EXPECT_EQ("[1,2]", Fmt(given));
    // Without a given array the values start a new one.
    EXPECT_EQ("[1,2,3]", CallStr("ds_map_values_to_array", {m}));
}

TEST_F(DsBuiltins, FindPreviousComparesWithoutTheHash)
{
    // A single bucket fixes the order as "first" and then "10". Walking back compares keys with
    // Compare_Values, for which 10 equals "10", so it finds the entry and returns the one before.
    // Walking forward looks the key up by hash, and the hashes of 10 and "10" differ.
    RValue m = Call("ds_map_create", {N(1)});
    Call("ds_map_add", {m, S("first"), N(0)});
    Call("ds_map_add", {m, S("10"), N(1)});
    EXPECT_EQ("\"first\"", CallStr("ds_map_find_previous", {m, N(10)}));   // the number matches the string
    EXPECT_EQ("undefined", CallStr("ds_map_find_next", {m, N(10)}));        // hashed: no match
}

TEST_F(DsBuiltins, MapNestedListsAndMaps)
{
    RValue m = Call("ds_map_create", {});
    RValue l = Call("ds_list_create", {});
    RValue l2 = Call("ds_list_create", {});
    RValue l3 = Call("ds_list_create", {});
    EXPECT_EQ("1", CallStr("ds_map_add_list", {m, S("l"), l}));
    // The key is already present, so l2 is not stored and the entry keeps the first list.
    EXPECT_EQ("0", CallStr("ds_map_add_list", {m, S("l"), l2}));
    EXPECT_EQ("true", CallStr("ds_map_is_list", {m, S("l")}));
    EXPECT_EQ("false", CallStr("ds_map_is_map", {m, S("l")}));
    EXPECT_EQ("ds_list:0", CallStr("ds_map_find_value", {m, S("l")}));
    // The plain add stores the same kind of reference without a mark. That leaves l2 outside the
    // map's ownership, which the destroy at the end relies on.
    Call("ds_map_add", {m, S("l2"), l2});
    EXPECT_EQ("false", CallStr("ds_map_is_list", {m, S("l2")}));
    Call("ds_map_add_list", {m, S("l3"), l3});
    Call("ds_map_delete", {m, S("l3")});
    EXPECT_EQ("0", CallStr("ds_list_size", {l3}));              // deleting does not destroy
    EXPECT_EQ("1", CallStr("ds_map_add_map", {m, S("self"), m}));   // a map may hold itself
    // Adding checks the nested structure like any argument, with its position and family in the
    // message.
    EXPECT_EQ("ds_map_add_list argument 3 invalid reference to (ds_list) - requested 7 max is 3",
              Error("ds_map_add_list", {m, S("x"), N(7)}));
    EXPECT_EQ("ds_map_add_map argument 3 incorrect type (ds_list) expecting a ds_map",
              Error("ds_map_add_map", {m, S("x"), l}));
    // Replacing is stricter than adding: a map may be added to itself but not put in place of a
    // value in itself. A bad index also gets a shorter message than the argument check gives.
    EXPECT_EQ("Unable to use same map for replace", Error("ds_map_replace_map", {m, S("k"), m}));
    EXPECT_EQ("Invalid map index for value", Error("ds_map_replace_map", {m, S("k"), N(4)}));
    EXPECT_EQ("Invalid list index for value", Error("ds_map_replace_list", {m, S("k"), N(9)}));
    RValue inner = Call("ds_map_create", {});
    // The key was absent, so the map is inserted and marked, and the result is 0. The next
    // replacement finds the key, returns 1 and turns the mark from map to list.
    EXPECT_EQ("0", CallStr("ds_map_replace_map", {m, S("inner"), inner}));
    EXPECT_EQ("true", CallStr("ds_map_is_map", {m, S("inner")}));
    EXPECT_EQ("1", CallStr("ds_map_replace_list", {m, S("inner"), l3}));
    EXPECT_EQ("true", CallStr("ds_map_is_list", {m, S("inner")}));

    // Copying keeps the marks and destroys nothing; clearing destroys what is marked.
    RValue c = Call("ds_map_create", {});
    Call("ds_map_copy", {c, m});
    EXPECT_EQ("true", CallStr("ds_map_is_list", {c, S("l")}));
    RValue c2 = Call("ds_map_create", {});
    // Copying the empty c2 over c drops c's marked entries. Their lists belong to m as well, so
    // the copy must not destroy them; l still answers with size 0.
    Call("ds_map_copy", {c, c2});
    EXPECT_EQ("0", CallStr("ds_list_size", {l}));
    // Destroying m takes l and l3 with it through their marks. It also meets the marked entry
    // "self" that refers to m, so the destroy has to end although the map contains itself.
    Call("ds_map_destroy", {m});
    EXPECT_EQ("ds_list_size argument 1 invalid reference to (ds_list) - requested 0 max is 3", Error("ds_list_size", {l}));
    EXPECT_EQ("0", CallStr("ds_list_size", {l2}));             // unmarked: alive
    EXPECT_EQ("ds_list_size argument 1 invalid reference to (ds_list) - requested 2 max is 3", Error("ds_list_size", {l3}));
}

// Map built-ins run under one lock, and an error leaves the built-in by an exception. The two
// calls fail at different points, one on the map argument and one on the key, and neither may
// leave the lock held.
TEST_F(DsBuiltins, MapBuiltinsLetTheLockGoOnErrors)
{
    RValue m = Call("ds_map_create", {});
    EXPECT_NE("", Error("ds_map_size", {N(5)}));
    EXPECT_NE("", Error("ds_map_set", {m, RValue_Null(), N(1)}));
    // Another thread can take the lock now.
    bool took = false;
    // Tried from a second thread, because a lock that its holder may enter again would let this
    // thread in regardless. A lock still held would show as a hang in the join, not as a failed
    // check.
    std::thread t([&] {
        DS_LockEnter();
        took = true;
        DS_LockLeave();
    });
    t.join();
    EXPECT_TRUE(took);
}

// Worker threads build result maps while scripts use maps: both go through
// the one lock, so no id is handed out twice and no map loses an entry.
TEST_F(DsBuiltins, ResultMapsFromAnotherThreadWhileScriptsUseMaps)
{
    // Created before the worker starts, so its id must not turn up among those the worker
    // receives.
    RValue m = Call("ds_map_create", {});
    std::atomic<bool> done{false};
    // Written by the worker alone and read after the join, so it needs no lock; the flag done is
    // atomic because both threads use it while running.
    std::vector<int> made;
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i) made.push_back(DsMap_CreateFromPairs(1, "k", double(i), (const char*)nullptr));
        done = true;
    });
    int n = 0;
    // Keeps adding until the worker has finished, but at least 300 times, so that work overlaps
    // whichever thread is faster.
    while (!done.load() || n < 300) {
        Call("ds_map_add", {m, N(n), N(n)});
        // Creating and destroying a map now and then frees slots while the worker is asking for
        // ids, which is when a slot could be given out twice.
        if (n % 50 == 0) Call("ds_map_destroy", {Call("ds_map_create", {})});
        ++n;
    }
    worker.join();
    // Both sides go through Fmt, so they are rounded alike however large n has become. Each added
    // key was new, so the size must equal n.
    EXPECT_EQ(Fmt(N(n)), CallStr("ds_map_size", {m}));
    std::set<int> ids(made.begin(), made.end());
    // A slot given to two maps would leave fewer than 300 different ids.
    EXPECT_EQ(300u, ids.size());
    EXPECT_EQ(0u, ids.count(Id(m)));
    // Each map must still hold the number it was made with, which also shows that none was
    // overwritten by a later one.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(Fmt(N(i)), CallStr("ds_map_find_value", {N(made[size_t(i)]), S("k")}));
}

// ---------------------------------------------------------------------------
// Priority queues

TEST_F(DsBuiltins, PriorityCalls)
{
    RValue q = Call("ds_priority_create", {});
    RValue a = S("a"), b = S("b"), c = S("c"), d = S("d");
    // The rows share one queue. Deleting from an empty queue gives 0, while finding gives
    // undefined. With b and c both at priority 1, the first added wins. After the clear, a has
    // priority 1 and b, c, d have 3; deleting a moves the last entry d into its place, so d now
    // comes first among the equal ones and is both found and deleted as the maximum.
    const struct { const char* name; std::vector<RValue> args; const char* want; } rows[] = {
        {"ds_priority_empty", {q}, "1"},
        {"ds_priority_delete_min", {q}, "0"},
        {"ds_priority_delete_max", {q}, "0"},
        {"ds_priority_find_min", {q}, "undefined"},
        {"ds_priority_find_max", {q}, "undefined"},
        {"ds_priority_add", {q, a, N(5)}, "undefined"},
        {"ds_priority_add", {q, b, N(1)}, "undefined"},
        {"ds_priority_add", {q, c, N(1)}, "undefined"},
        {"ds_priority_find_min", {q}, "\"b\""},
        {"ds_priority_find_max", {q}, "\"a\""},
        {"ds_priority_find_priority", {q, c}, "1"},
        {"ds_priority_find_priority", {q, d}, "undefined"},
        {"ds_priority_change_priority", {q, c, N(0)}, "undefined"},
        {"ds_priority_find_min", {q}, "\"c\""},
        {"ds_priority_size", {q}, "3"},
        {"ds_priority_empty", {q}, "0"},
        {"ds_priority_delete_value", {q, a}, "undefined"},
        {"ds_priority_find_max", {q}, "\"b\""},
        {"ds_priority_delete_min", {q}, "\"c\""},
        {"ds_priority_size", {q}, "1"},
        {"ds_priority_clear", {q}, "undefined"},
        {"ds_priority_add", {q, a, N(1)}, "undefined"},
        {"ds_priority_add", {q, b, N(3)}, "undefined"},
        {"ds_priority_add", {q, c, N(3)}, "undefined"},
        {"ds_priority_add", {q, d, N(3)}, "undefined"},
        {"ds_priority_delete_min", {q}, "\"a\""},       // d moves into position 0
        {"ds_priority_find_max", {q}, "\"d\""},
        {"ds_priority_delete_max", {q}, "\"d\""},
    };
    for (const auto& r : rows) {
        std::vector<RValue> args = r.args;
        EXPECT_EQ(r.want, Fmt(CallV(r.name, args))) << r.name;
    }
    RValue empty = Call("ds_priority_empty", {q});
    // The answer is a number and not a bool, which the printed text would not settle as firmly as
    // the raw kind does.
    EXPECT_EQ(VALUE_NUMBER, empty.kind);
    RValue q2 = Call("ds_priority_create", {});
    Call("ds_priority_copy", {q2, q});
    // The rows above leave b and c in the queue, so the copy counts 2.
    EXPECT_EQ("2", CallStr("ds_priority_size", {q2}));
}

TEST_F(DsBuiltins, PriorityReadTakesItsLegacyFlagAsABool)
{
    RValue q = Call("ds_priority_create", {});
    // The legacy layout: kind, a double and a text for every value.
    RValue legacy = S("F701000001000000"
                      "00000000" "0000000000000000" "01000000" "31"     // priority: "1"
                      "00000000" "0000000000000000" "01000000" "61");   // value: "a"
    // 0.7 would truncate to 0 as an integer. The legacy layout being used shows that the flag is
    // converted as a bool.
    Call("ds_priority_read", {q, legacy, N(0.7)});
    EXPECT_EQ("1", CallStr("ds_priority_size", {q}));
    // The legacy layout stores priorities as texts too, so the priority comes back as the string
    // "1" and not as a number.
    EXPECT_EQ("\"1\"", CallStr("ds_priority_find_priority", {q, S("a")}));
    // Read in the layout the header names, the same text is damaged and refused.
    RValue q2 = Call("ds_priority_create", {});
    // The queue holds one entry beforehand, so a refused read can be recognised by that entry
    // still being there.
    Call("ds_priority_add", {q2, N(1), N(1)});
    Call("ds_priority_read", {q2, legacy});
    EXPECT_EQ("1", CallStr("ds_priority_find_max", {q2}));
}

// ---------------------------------------------------------------------------
// Grids

TEST_F(DsBuiltins, GridCellsAndWarnings)
{
    RValue g = Call("ds_grid_create", {N(4), N(3)});
    EXPECT_EQ("4", CallStr("ds_grid_width", {g}));
    EXPECT_EQ("3", CallStr("ds_grid_height", {g}));
    // New cells hold the number 0. In a grid of 4 by 3 the last cell is (3,2), as both coordinates
    // count from 0.
    EXPECT_EQ("0", CallStr("ds_grid_get", {g, N(3), N(2)}));
    EXPECT_EQ("Grid 0, index out of bounds reading [4,0] - size is [4,3]\n", Warning("ds_grid_get", {g, N(4), N(0)}));
    // The same read with warnings left as warnings carries on and returns undefined.
    EXPECT_EQ("undefined", CallStr("ds_grid_get", {g, N(4), N(0)}));
    EXPECT_EQ("Grid 0, index out of bounds writing [-1,0] - size is [4,3]\n",
              Warning("ds_grid_set", {g, N(-1), N(0), N(5)}));
    // The sum is still 0, so the refused write did not land in some other cell.
    EXPECT_EQ("0", CallStr("ds_grid_get_sum", {g, N(0), N(0), N(3), N(2)}));
    // The post form returns the value that was there before, the pre form the new one; outside the
    // grid both return undefined.
    EXPECT_EQ("0", CallStr("ds_grid_set_post", {g, N(1), N(1), N(7)}));
    EXPECT_EQ("7", CallStr("ds_grid_get", {g, N(1), N(1)}));
    EXPECT_EQ("9", CallStr("ds_grid_set_pre", {g, N(1), N(1), N(9)}));
    EXPECT_EQ("undefined", CallStr("ds_grid_set_pre", {g, N(9), N(1), N(9)}));
    EXPECT_EQ("undefined", CallStr("ds_grid_set_post", {g, N(1), N(9), N(9)}));
    Call("ds_grid_add", {g, N(1), N(1), N(1)});
    Call("ds_grid_multiply", {g, N(1), N(1), N(2)});
    // The cell went from 9 to 10 by the add and to 20 by the multiply.
    EXPECT_EQ("20", CallStr("ds_grid_get", {g, N(1.9), N(1)}));   // coordinates truncate
    // A negative size raises before a grid is made.
    EXPECT_EQ("ds_grid_create :: invalid ds_grid size (-1, 5)", Error("ds_grid_create", {N(-1), N(5)}));
}

TEST_F(DsBuiltins, GridRegionsDisksAndSearches)
{
    RValue g = Call("ds_grid_create", {N(4), N(3)});
    Call("ds_grid_set_region", {g, N(0), N(0), N(3), N(2), N(1)});
    // All twelve cells start at 1. Corners may come in any order and are clipped to the grid;
    // wholly outside, the mean is 0 but the maximum undefined. Adding 1 to four cells makes 16.
    // Then 8 stands at (3,0) and (1,2), and the search reports (1,2), so it goes through x before
    // y. The disk of radius 1 at the corner covers three cells of 2, sum 6; its centre becomes (2
    // + 1) * 10 = 30, and the mean 34 / 3.
    const struct { const char* name; std::vector<RValue> args; const char* want; } rows[] = {
        {"ds_grid_get_sum", {g, N(0), N(0), N(3), N(2)}, "12"},
        {"ds_grid_get_sum", {g, N(3), N(2), N(0), N(0)}, "12"},
        {"ds_grid_get_sum", {g, N(-5), N(-5), N(100), N(100)}, "12"},
        {"ds_grid_get_mean", {g, N(10), N(10), N(20), N(20)}, "0"},
        {"ds_grid_add_region", {g, N(1), N(1), N(2), N(2), N(1)}, "undefined"},
        {"ds_grid_get_sum", {g, N(0), N(0), N(3), N(2)}, "16"},
        {"ds_grid_get_mean", {g, N(1), N(1), N(2), N(2)}, "2"},
        {"ds_grid_multiply_region", {g, N(0), N(0), N(0), N(2), N(3)}, "undefined"},
        {"ds_grid_get_max", {g, N(0), N(0), N(3), N(2)}, "3"},
        {"ds_grid_get_min", {g, N(1), N(0), N(3), N(2)}, "1"},
        {"ds_grid_get_max", {g, N(10), N(10), N(20), N(20)}, "undefined"},
        {"ds_grid_clear", {g, N(0)}, "undefined"},
        {"ds_grid_set", {g, N(3), N(0), N(8)}, "undefined"},
        {"ds_grid_set", {g, N(1), N(2), N(8)}, "undefined"},
        {"ds_grid_value_exists", {g, N(0), N(0), N(3), N(2), N(8)}, "1"},
        {"ds_grid_value_x", {g, N(0), N(0), N(3), N(2), N(8)}, "1"},
        {"ds_grid_value_y", {g, N(0), N(0), N(3), N(2), N(8)}, "2"},
        {"ds_grid_value_x", {g, N(0), N(0), N(3), N(2), N(5)}, "-1"},
        {"ds_grid_value_exists", {g, N(0), N(0), N(0), N(0), N(8)}, "0"},
        {"ds_grid_set", {g, N(2), N(2), N(6)}, "undefined"},
        {"ds_grid_value_disk_exists", {g, N(2), N(2), N(0), N(6)}, "1"},
        {"ds_grid_value_disk_exists", {g, N(2.5), N(2.5), N(0), N(6)}, "0"},
        {"ds_grid_value_disk_x", {g, N(2), N(1), N(1), N(6)}, "2"},
        {"ds_grid_value_disk_y", {g, N(2), N(1), N(1), N(6)}, "2"},
        {"ds_grid_value_disk_x", {g, N(0), N(0), N(1), N(6)}, "-1"},
        {"ds_grid_set_disk", {g, N(0), N(0), N(1), N(2)}, "undefined"},
        {"ds_grid_get_disk_sum", {g, N(0), N(0), N(1)}, "6"},        // (0,0), (1,0), (0,1)
        {"ds_grid_add_disk", {g, N(0), N(0), N(0), N(1)}, "undefined"},
        {"ds_grid_multiply_disk", {g, N(0), N(0), N(0), N(10)}, "undefined"},
        {"ds_grid_get", {g, N(0), N(0)}, "30"},
        {"ds_grid_get_disk_max", {g, N(0), N(0), N(1)}, "30"},
        {"ds_grid_get_disk_min", {g, N(0), N(0), N(1)}, "2"},
        {"ds_grid_get_disk_mean", {g, N(0), N(0), N(1)}, "11.3333"},
    };
    for (const auto& r : rows) {
        std::vector<RValue> a = r.args;
        EXPECT_EQ(r.want, Fmt(CallV(r.name, a))) << r.name;
    }
    Call("ds_grid_set", {g, N(3), N(2), S("word")});
    // A sum converts texts to numbers, and one that cannot be converted raises. The message speaks
    // of argument 1 although the grid is a valid argument; it means the cell's value.
    EXPECT_EQ("ds_grid_get_sum argument 1 incorrect type (string) expecting a Number (QVGR)",
              Error("ds_grid_get_sum", {g, N(0), N(0), N(3), N(2)}));
    Call("ds_grid_set", {g, N(3), N(2), S("4")});
    EXPECT_EQ("12", CallStr("ds_grid_get_sum", {g, N(3), N(0), N(3), N(2)}));   // 8, 0 and "4"
}

TEST_F(DsBuiltins, GridCopiesRegionsResizeSortAndShuffle)
{
    RValue a = Call("ds_grid_create", {N(3), N(3)});
    RValue b = Call("ds_grid_create", {N(2), N(2)});
    Call("ds_grid_set_region", {b, N(0), N(0), N(1), N(1), N(5)});
    Call("ds_grid_set_grid_region", {a, b, N(0), N(0), N(1), N(1), N(1), N(1)});
    // Four cells of 5 were copied to (1,1) up to (2,2), and the remaining cells stay 0.
    EXPECT_EQ("20", CallStr("ds_grid_get_sum", {a, N(0), N(0), N(2), N(2)}));
    Call("ds_grid_add_grid_region", {a, b, N(0), N(0), N(1), N(1), N(2), N(2)});   // one cell lands inside
    // The source cell (0,0) is added at (2,2), making 5 + 5. The other three would fall outside
    // the 3 by 3 grid and are dropped.
    EXPECT_EQ("10", CallStr("ds_grid_get", {a, N(2), N(2)}));
    Call("ds_grid_multiply_grid_region", {a, b, N(0), N(0), N(0), N(0), N(0), N(0)});
    // One cell is multiplied, and 0 times 5 stays 0.
    EXPECT_EQ("0", CallStr("ds_grid_get", {a, N(0), N(0)}));
    EXPECT_EQ("ds_grid_set_grid_region argument 2 invalid reference to (ds_grid) - requested 7 max is 2",
              Error("ds_grid_set_grid_region", {a, N(7), N(0), N(0), N(1), N(1), N(0), N(0)}));
    Call("ds_grid_copy", {b, a});
    // Copying takes over the source's size as well, so b grows from 2 to 3 columns.
    EXPECT_EQ("3", CallStr("ds_grid_width", {b}));
    Call("ds_grid_resize", {b, N(2), N(4)});
    EXPECT_EQ("4", CallStr("ds_grid_height", {b}));
    // Resizing keeps cells that lie inside both sizes at their coordinates and fills new ones,
    // such as (1,3), with 0.
    EXPECT_EQ("5", CallStr("ds_grid_get", {b, N(1), N(1)}));
    EXPECT_EQ("0", CallStr("ds_grid_get", {b, N(1), N(3)}));

    RValue s = Call("ds_grid_create", {N(2), N(3)});
    // The second column is ten times the first, so a sort that moved just the sorted column would
    // break the pairs.
    double col0[] = {3, 1, 2};
    for (int y = 0; y < 3; ++y) {
        Call("ds_grid_set", {s, N(0), N(y), N(col0[y])});
        Call("ds_grid_set", {s, N(1), N(y), N(col0[y] * 10)});
    }
    Call("ds_grid_sort", {s, N(0), B(true)});
    EXPECT_EQ("1", CallStr("ds_grid_get", {s, N(0), N(0)}));
    EXPECT_EQ("10", CallStr("ds_grid_get", {s, N(1), N(0)}));   // whole rows move
    Call("ds_grid_sort", {s, N(0), B(false)});
    EXPECT_EQ("30", CallStr("ds_grid_get", {s, N(1), N(0)}));
    Call("ds_grid_shuffle", {s});
    // Shuffling may change places but not contents: 1 + 2 + 3 and 10 + 20 + 30 add up to 66 in any
    // order.
    EXPECT_EQ("66", CallStr("ds_grid_get_sum", {s, N(0), N(0), N(1), N(2)}));
    Call("ds_grid_destroy", {s});
    EXPECT_EQ("ds_grid_width argument 1 invalid reference to (ds_grid) - requested 2 max is 3", Error("ds_grid_width", {s}));
}

// Outside strict mode the grid set and get print no warning, but the bounds still hold: a write
// outside is dropped and a read gives undefined.
TEST_F(DsBuiltins, FastGridHandlersStayInsideTheGrid)
{
    RValue g = Call("ds_grid_create", {N(2), N(2)});
    DsGrid_SetStrictMode(false);
    EXPECT_FALSE(g_StdLibState.dsStrictMode);
    // Coordinates just past each edge, negative ones, very large ones, the lowest int32, and one
    // with a valid x but a y outside.
    const double far[][2] = {{2, 0}, {0, 2}, {-1, 0}, {0, -1}, {1e9, 1e9}, {-2147483648.0, 5}, {1, 2}};
    for (const auto& c : far) {
        EXPECT_EQ("", Warning("ds_grid_set", {g, N(c[0]), N(c[1]), N(9)}));   // no message either
        EXPECT_EQ("undefined", CallStr("ds_grid_get", {g, N(c[0]), N(c[1])}));
    }
    // The sum shows that none of the outside writes reached a cell of the grid through a wrapped
    // or miscalculated position.
    EXPECT_EQ("0", CallStr("ds_grid_get_sum", {g, N(0), N(0), N(1), N(1)}));
    Call("ds_grid_set", {g, N(1), N(1), N(4)});
    EXPECT_EQ("4", CallStr("ds_grid_get", {g, N(1), N(1)}));
    // The grid argument itself is checked in this mode as well, so a wrong id raises as usual.
    EXPECT_EQ("ds_grid_get argument 1 invalid reference to (ds_grid) - requested 3 max is 1",
              Error("ds_grid_get", {N(3), N(0), N(0)}));
    // The mode is global, so it has to be switched back for the tests that follow; the warning
    // below shows that strict reads are active again.
    DsGrid_SetStrictMode(true);
    EXPECT_EQ("Grid 0, index out of bounds reading [2,0] - size is [2,2]\n", Warning("ds_grid_get", {g, N(2), N(0)}));
}

// The name keeps its place in the table; without the motion planners (a
// rung above) it raises.
TEST_F(DsBuiltins, GridToMpGridRaisesWithoutTheMotionPlanners)
{
    RValue g = Call("ds_grid_create", {N(1), N(1)});
    // It raises with a valid grid as well, so a script learns at the call that nothing was
    // converted.
    EXPECT_EQ("ds_grid_to_mp_grid :: motion planning grids are not available", Error("ds_grid_to_mp_grid", {g, N(0)}));
}

// ---------------------------------------------------------------------------
// ds_exists and ds_set_precision

TEST_F(DsBuiltins, ExistsTestsIdsOfEveryKind)
{
    RValue m = Call("ds_map_create", {});
    RValue l = Call("ds_list_create", {});
    RValue s = Call("ds_stack_create", {});
    // In these rows kind 1 asks for a map, 2 for a list and 3 for a stack. A plain number is
    // tested as a slot of that kind, while a reference must belong to its family too. Undefined,
    // negative ids and an unknown kind such as 7 answer false and raise nothing, so a script can
    // use the call to test doubtful values.
    const struct { RValue v; int kind; const char* want; } rows[] = {
        {RValue_Undefined(), 1, "false"},
        {RValue_Number(0), 1, "true"},
        {m, 1, "true"},
        {l, 1, "false"},            // a list reference is not a map, whatever the id
        {l, 2, "true"},
        {s, 3, "true"},
        {RValue_Number(0), 4, "false"},
        {RValue_Number(0), 7, "false"},
        {RValue_Number(1), 1, "false"},
        {RValue_Number(-1), 2, "false"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.want, CallStr("ds_exists", {r.v, N(r.kind)})) << Fmt(r.v) << " " << r.kind;
    RValue b = Call("ds_exists", {m, N(1)});
    // This query returns a real bool, unlike ds_stack_empty and the like, which return 1 or 0 as
    // numbers.
    EXPECT_EQ(VALUE_BOOL, b.kind);
    Call("ds_map_destroy", {m});
    // The reference is unchanged, but its slot is empty, and that is what counts.
    EXPECT_EQ("false", CallStr("ds_exists", {m, N(1)}));
}

// Searching a list uses the global precision. 1 and 1.01 differ by 0.01, far more than 1e-8 but
// less than 0.1, which is stored as a magnitude from -0.1. The fixture sets 1e-8 again before each
// test, so nothing is restored here.
TEST_F(DsBuiltins, PrecisionChangesListSearches)
{
    RValue l = Call("ds_list_create", {});
    Call("ds_list_add", {l, N(1)});
    EXPECT_EQ("-1", CallStr("ds_list_find_index", {l, N(1.01)}));
    Call("ds_set_precision", {N(-0.1)});
    EXPECT_EQ("0", CallStr("ds_list_find_index", {l, N(1.01)}));
}

// ---------------------------------------------------------------------------
// Native entry points

TEST_F(DsBuiltins, NativeEntryPoints)
{
    // Native code gets the bare slot number and not a reference, which the script built-ins accept
    // just as well.
    EXPECT_EQ(0, DsApi_ListCreate());
    EXPECT_EQ("0", CallStr("ds_list_size", {N(0)}));
    RValue m = Call("ds_map_create", {});
    DsApi_ListAddMap(0, 0);
    // The native add marks the entry at once, where a script has to add the map first and then
    // mark it.
    EXPECT_EQ("true", CallStr("ds_list_is_map", {N(0), N(0)}));
    int l2 = DsApi_ListCreate();
    DsApi_MapAddList(0, "k", l2);
    DsApi_MapAddList(0, "k", l2);
    // The second call finds the key present and adds nothing, so the map has one entry, marked as
    // a list.
    EXPECT_EQ("1", CallStr("ds_map_size", {m}));
    EXPECT_EQ("true", CallStr("ds_map_is_list", {m, S("k")}));
    DsApi_ListAddInt64(l2, 0x123456789ll);
    RValue v = Call("ds_list_find_value", {N(l2), N(0)});
    // 0x123456789 does not fit in 32 bits, so the full number with the prefix l shows that it was
    // stored as an int64 and not narrowed.
    EXPECT_EQ("l4886718345", Fmt(v));
    DsApi_ListClear(l2);
    EXPECT_EQ("0", CallStr("ds_list_size", {N(l2)}));
    DsApi_MapClear(0);
    EXPECT_EQ("0", CallStr("ds_map_size", {m}));
    // No built-in is running during a native call, so the message has no name to give and says
    // Unknown Function.
    EXPECT_EQ("Unknown Function argument 1 invalid reference to (ds_map) - requested 5 max is 1",
              Thrown([] { DsApi_MapClear(5); }));
    // Destroying the list destroys the map it owns.
    Call("ds_list_destroy", {N(0)});
    // The map in slot 0 was added through DsApi_ListAddMap, so it goes when list 0 is destroyed.
    EXPECT_EQ("false", CallStr("ds_exists", {N(0), N(1)}));
}

// No map has been created, hence the maximum of 0. The map is checked before the file name or the
// buffer is used, so the error is about argument 1 although buffer 0 was never made either.
TEST_F(DsBuiltins, SecureSavesOfNoMapRaiseTheReferenceError)
{
    EXPECT_EQ("ds_map_secure_save argument 1 invalid reference to (ds_map) - requested 0 max is 0",
              Error("ds_map_secure_save", {N(0), S("f")}));
    EXPECT_EQ("ds_map_secure_save_buffer argument 1 invalid reference to (ds_map) - requested 4 max is 0",
              Error("ds_map_secure_save_buffer", {N(4), N(0)}));
}

} // namespace
} // namespace ds_builtins_test
