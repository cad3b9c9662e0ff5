// Registration of the data-structure built-ins, in their table order.
#include "Files/StdLib/DsBuiltinsCommon.h"
#include "Files/StdLib/Compare.h"
#include "Files/StdLib/SecureMap.h"
#include "Files/Script/Script.h"
#include "Files/StdLib/StdLibState.h"

namespace {
// Handlers read the arguments their built-in names; a call made through a
// function value may pass fewer.
template <BuiltinHandler H, int N>
constexpr BuiltinHandler Padded = Builtin_Padded<H, N>;
} // namespace

// N: the most arguments the handler reads without looking at argc.
#define ADD(name, handler, argc, reads) Function_Add(name, Padded<handler, reads>, argc)
// Shorthand for built-ins with a fixed argument count, where the script-visible count and the
// number the handler reads unchecked are the same. A built-in registered with -1 cannot use it,
// since -1 would then also become the padding count N; it needs ADD with its own reads value.
#define ADDN(name, handler, argc) ADD(name, handler, argc, argc)

// Registers the built-ins group by group; the order of the calls is the table order, so a new
// entry placed in the middle shifts those after it. Each count must match what the handler reads
// unchecked, because Padded gets it as a template argument. The names also matter to
// DsGrid_SetStrictMode, which finds two of these entries again by their text.
void DS_InitFunctions()
{
    ADDN("ds_set_precision", F_DsSetPrecision, 1);
    ADDN("ds_exists", F_DsExists, 2);

    ADDN("ds_stack_create", F_DsStackCreate, 0);
    ADDN("ds_stack_destroy", F_DsStackDestroy, 1);
    ADDN("ds_stack_clear", F_DsStackClear, 1);
    ADDN("ds_stack_copy", F_DsStackCopy, 2);
    ADDN("ds_stack_size", F_DsStackSize, 1);
    ADDN("ds_stack_empty", F_DsStackEmpty, 1);
    // The count is -1 instead of a fixed number, and only the first argument is covered by the
    // padding. The handler has to look at argc before it reads anything after that.
    ADD("ds_stack_push", F_DsStackPush, -1, 1);
    ADDN("ds_stack_pop", F_DsStackPop, 1);
    ADDN("ds_stack_top", F_DsStackTop, 1);
    ADDN("ds_stack_write", F_DsStackWrite, 1);
    // CDsStack::ReadFromString takes versions 101 to 103 only, so the text of a queue, which
    // starts with 203, is refused before the stack is cleared.
    ADDN("ds_stack_read", F_DsStackRead, 2);

    ADDN("ds_queue_create", F_DsQueueCreate, 0);
    ADDN("ds_queue_destroy", F_DsQueueDestroy, 1);
    ADDN("ds_queue_clear", F_DsQueueClear, 1);
    ADDN("ds_queue_copy", F_DsQueueCopy, 2);
    ADDN("ds_queue_size", F_DsQueueSize, 1);
    ADDN("ds_queue_empty", F_DsQueueEmpty, 1);
    ADD("ds_queue_enqueue", F_DsQueueEnqueue, -1, 1);
    ADDN("ds_queue_dequeue", F_DsQueueDequeue, 1);
    ADDN("ds_queue_head", F_DsQueueHead, 1);
    ADDN("ds_queue_tail", F_DsQueueTail, 1);
    ADDN("ds_queue_write", F_DsQueueWrite, 1);
    // Queue text holds tail, head and capacity, then every slot. CDsQueue::ReadFromString demands
    // 0 <= head <= tail <= capacity and stores just the slots from head to tail - 1.
    ADDN("ds_queue_read", F_DsQueueRead, 2);

    ADDN("ds_list_create", F_DsListCreate, 0);
    ADDN("ds_list_destroy", F_DsListDestroy, 1);
    ADDN("ds_list_clear", F_DsListClear, 1);
    ADDN("ds_list_copy", F_DsListCopy, 2);
    ADDN("ds_list_size", F_DsListSize, 1);
    ADDN("ds_list_empty", F_DsListEmpty, 1);
    ADD("ds_list_add", F_DsListAdd, -1, 1);
    ADDN("ds_list_insert", F_DsListInsert, 3);
    ADDN("ds_list_replace", F_DsListReplace, 3);
    ADDN("ds_list_delete", F_DsListDelete, 2);
    ADDN("ds_list_find_index", F_DsListFindIndex, 2);
    ADDN("ds_list_find_value", F_DsListFindValue, 2);
    ADDN("ds_list_is_map", F_DsListIsMap, 2);
    ADDN("ds_list_is_list", F_DsListIsList, 2);
    ADDN("ds_list_mark_as_list", F_DsListMarkAsList, 2);
    ADDN("ds_list_mark_as_map", F_DsListMarkAsMap, 2);
    // DsSort_Values compares under the epsilon: with an epsilon of 0.01, 1.001 and 1.0 count as
    // equal and stay in their present order. For plain numbers a direction above 0 sorts
    // ascending, and 0 or below descending.
    ADDN("ds_list_sort", F_DsListSort, 2);
    ADDN("ds_list_shuffle", F_DsListShuffle, 1);
    ADDN("ds_list_write", F_DsListWrite, 1);
    ADDN("ds_list_read", F_DsListRead, 2);
    ADDN("ds_list_set", F_DsListSet, 3);
    ADDN("ds_list_set_post", F_DsListSetPost, 3);
    ADDN("ds_list_set_pre", F_DsListSetPre, 3);

    // Same expansion as ADDN with 0: nothing is read without a look at argc.
    ADD("ds_map_create", F_DsMapCreate, 0, 0);
    ADDN("ds_map_destroy", F_DsMapDestroy, 1);
    ADDN("ds_map_clear", F_DsMapClear, 1);
    ADDN("ds_map_copy", F_DsMapCopy, 2);
    ADDN("ds_map_size", F_DsMapSize, 1);
    ADDN("ds_map_empty", F_DsMapEmpty, 1);
    ADDN("ds_map_add", F_DsMapAdd, 3);
    ADDN("ds_map_set", F_DsMapSet, 3);
    ADDN("ds_map_set_pre", F_DsMapSetPre, 3);
    ADDN("ds_map_set_post", F_DsMapSetPost, 3);
    ADDN("ds_map_add_list", F_DsMapAddList, 3);
    ADDN("ds_map_add_map", F_DsMapAddMap, 3);
    ADDN("ds_map_replace", F_DsMapReplace, 3);
    ADDN("ds_map_replace_list", F_DsMapReplaceList, 3);
    ADDN("ds_map_replace_map", F_DsMapReplaceMap, 3);
    ADDN("ds_map_delete", F_DsMapDelete, 2);
    ADDN("ds_map_exists", F_DsMapExists, 2);
    // One argument is read unchecked here and in the next entry; a further one may be read only
    // after argc shows that it was passed.
    ADD("ds_map_keys_to_array", F_DsMapKeysToArray, -1, 1);
    ADD("ds_map_values_to_array", F_DsMapValuesToArray, -1, 1);
    ADDN("ds_map_find_value", F_DsMapFindValue, 2);
    ADDN("ds_map_is_map", F_DsMapIsMap, 2);
    ADDN("ds_map_is_list", F_DsMapIsList, 2);
    ADDN("ds_map_find_previous", F_DsMapFindPrevious, 2);
    ADDN("ds_map_find_next", F_DsMapFindNext, 2);
    ADDN("ds_map_find_first", F_DsMapFindFirst, 1);
    ADDN("ds_map_find_last", F_DsMapFindLast, 1);
    ADDN("ds_map_write", F_DsMapWrite, 1);
    // CDsMap::ReadFromString clears the map before it parses, so a refused text leaves the map
    // empty. When a key occurs twice in the text, its first value stays.
    ADDN("ds_map_read", F_DsMapRead, 2);
    ADDN("ds_map_secure_save", F_DsMapSecureSave, 2);
    ADDN("ds_map_secure_load", F_DsMapSecureLoad, 1);
    ADDN("ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1);
    ADDN("ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2);

    ADDN("ds_priority_create", F_DsPriorityCreate, 0);
    ADDN("ds_priority_destroy", F_DsPriorityDestroy, 1);
    ADDN("ds_priority_clear", F_DsPriorityClear, 1);
    ADDN("ds_priority_copy", F_DsPriorityCopy, 2);
    ADDN("ds_priority_size", F_DsPrioritySize, 1);
    ADDN("ds_priority_empty", F_DsPriorityEmpty, 1);
    ADDN("ds_priority_add", F_DsPriorityAdd, 3);
    ADDN("ds_priority_change_priority", F_DsPriorityChangePriority, 3);
    ADDN("ds_priority_find_priority", F_DsPriorityFindPriority, 2);
    ADDN("ds_priority_delete_value", F_DsPriorityDeleteValue, 2);
    ADDN("ds_priority_delete_min", F_DsPriorityDeleteMin, 1);
    ADDN("ds_priority_find_min", F_DsPriorityFindMin, 1);
    ADDN("ds_priority_delete_max", F_DsPriorityDeleteMax, 1);
    ADDN("ds_priority_find_max", F_DsPriorityFindMax, 1);
    ADDN("ds_priority_write", F_DsPriorityWrite, 1);
    // Priority text lists all priorities first and then all values, so the reader wants at least 8
    // bytes for each counted entry before it starts.
    ADDN("ds_priority_read", F_DsPriorityRead, 2);

    ADDN("ds_grid_create", F_DsGridCreate, 2);
    ADDN("ds_grid_destroy", F_DsGridDestroy, 1);
    ADDN("ds_grid_copy", F_DsGridCopy, 2);
    ADDN("ds_grid_resize", F_DsGridResize, 3);
    ADDN("ds_grid_width", F_DsGridWidth, 1);
    ADDN("ds_grid_height", F_DsGridHeight, 1);
    ADDN("ds_grid_clear", F_DsGridClear, 2);
    ADDN("ds_grid_set", F_DsGridSet, 4);
    ADDN("ds_grid_set_pre", F_DsGridSetPre, 4);
    ADDN("ds_grid_set_post", F_DsGridSetPost, 4);
    ADDN("ds_grid_add", F_DsGridAdd, 4);
    ADDN("ds_grid_multiply", F_DsGridMultiply, 4);
    ADDN("ds_grid_set_region", F_DsGridSetRegion, 6);
    ADDN("ds_grid_add_region", F_DsGridAddRegion, 6);
    ADDN("ds_grid_multiply_region", F_DsGridMultiplyRegion, 6);
    ADDN("ds_grid_set_disk", F_DsGridSetDisk, 5);
    ADDN("ds_grid_add_disk", F_DsGridAddDisk, 5);
    ADDN("ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5);
    // Eight is the largest count in the table. All eight are read unchecked, so the padding has to
    // cover the full number when a function value is called with fewer.
    ADDN("ds_grid_set_grid_region", F_DsGridSetGridRegion, 8);
    ADDN("ds_grid_add_grid_region", F_DsGridAddGridRegion, 8);
    ADDN("ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8);
    ADDN("ds_grid_get", F_DsGridGet, 3);
    ADDN("ds_grid_get_sum", F_DsGridGetSum, 5);
    ADDN("ds_grid_get_max", F_DsGridGetMax, 5);
    ADDN("ds_grid_get_min", F_DsGridGetMin, 5);
    ADDN("ds_grid_get_mean", F_DsGridGetMean, 5);
    ADDN("ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4);
    ADDN("ds_grid_get_disk_max", F_DsGridGetDiskMax, 4);
    ADDN("ds_grid_get_disk_min", F_DsGridGetDiskMin, 4);
    ADDN("ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4);
    ADDN("ds_grid_value_exists", F_DsGridValueExists, 6);
    ADDN("ds_grid_value_x", F_DsGridValueX, 6);
    ADDN("ds_grid_value_y", F_DsGridValueY, 6);
    ADDN("ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5);
    ADDN("ds_grid_value_disk_x", F_DsGridValueDiskX, 5);
    ADDN("ds_grid_value_disk_y", F_DsGridValueDiskY, 5);
    ADDN("ds_grid_shuffle", F_DsGridShuffle, 1);
    ADDN("ds_grid_write", F_DsGridWrite, 1);
    // Grid text runs column by column while the cells are stored row by row. In a grid 2 wide and
    // 3 high, cell (1, 0) is value 1 * 3 + 0 = 3 of the text but element 1 + 0 * 2 = 1 in memory.
    ADDN("ds_grid_read", F_DsGridRead, 2);
    ADDN("ds_grid_sort", F_DsGridSort, 3);
    // Two arguments are covered by the padding although the registered count is -1; later ones
    // depend on argc.
    ADD("ds_grid_to_mp_grid", F_DsGridToMpGrid, -1, 2);
    // Keeps the flag in step with the table, which at this point holds F_DsGridSet and
    // F_DsGridGet, the handlers of strict mode. Running the registration again therefore also
    // returns to strict mode.
    g_StdLibState.dsStrictMode = true;
}

// Switches modes by replacing the handlers of two existing entries, so no check of the flag is
// needed here on each grid access. The remaining grid built-ins, ds_grid_set_pre and
// ds_grid_set_post among them, keep their handlers in both modes.
void DsGrid_SetStrictMode(bool strict)
{
    g_StdLibState.dsStrictMode = strict;
    // The handler is a template argument and strict is known only at run time, so the choice is
    // between two finished instantiations. Both must pad to 4, the count ds_grid_set was
    // registered with.
    Function_Rebind("ds_grid_set", strict ? Padded<F_DsGridSet, 4> : Padded<F_DsGridSetFast, 4>);
    // Likewise 3 for both, matching the registration of ds_grid_get.
    Function_Rebind("ds_grid_get", strict ? Padded<F_DsGridGet, 3> : Padded<F_DsGridGetFast, 3>);
}
