// The data-structure built-ins (ds_stack_*, ds_queue_*, ds_list_*, ds_map_*,
// ds_priority_*, ds_grid_*, ds_exists, ds_set_precision), their registration,
// and the native entry points extensions use to build nested lists and maps.
//
// Every handler reads a structure argument as a typed reference of its kind
// (or a plain number) and raises "%s argument %d invalid reference to (%s) -
// requested %d max is %d" for an id that names no live structure.
#pragma once
#include "Files/Script/Script.h"
#include <cstdint>

// Registers the 137 data-structure built-ins, in their table order.
// ds_grid_to_mp_grid holds its place here with a handler that raises
// "motion planning grids are not available": the motion planners (game
// data) rebind it to theirs once these are registered.
void DS_InitFunctions();

// Grid single-cell access: strict handlers check the bounds and warn; the
// fast ones skip the message (and still never leave the grid). Switching the
// strict mode rebinds ds_grid_set and ds_grid_get (kvl_release_mode).
void DsGrid_SetStrictMode(bool strict);

// ds_exists(value, kind) as a plain test, for the reference-validity test.
bool DS_Exists(const RValue* value, int kind);

// Native entry points of the extension interface (plain ids).
int32_t DsApi_ListCreate();
void    DsApi_MapAddList(int32_t map, const char* key, int32_t list);
void    DsApi_ListAddMap(int32_t list, int32_t map);
void    DsApi_MapClear(int32_t map);
void    DsApi_ListClear(int32_t list);
void    DsApi_ListAddInt64(int32_t list, int64_t value);

#define DS_HANDLER(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

DS_HANDLER(F_DsExists);
// Stacks
DS_HANDLER(F_DsStackCreate); DS_HANDLER(F_DsStackDestroy); DS_HANDLER(F_DsStackClear); DS_HANDLER(F_DsStackCopy);
DS_HANDLER(F_DsStackSize); DS_HANDLER(F_DsStackEmpty); DS_HANDLER(F_DsStackPush); DS_HANDLER(F_DsStackPop);
DS_HANDLER(F_DsStackTop); DS_HANDLER(F_DsStackWrite); DS_HANDLER(F_DsStackRead);
// Queues
DS_HANDLER(F_DsQueueCreate); DS_HANDLER(F_DsQueueDestroy); DS_HANDLER(F_DsQueueClear); DS_HANDLER(F_DsQueueCopy);
DS_HANDLER(F_DsQueueSize); DS_HANDLER(F_DsQueueEmpty); DS_HANDLER(F_DsQueueEnqueue); DS_HANDLER(F_DsQueueDequeue);
DS_HANDLER(F_DsQueueHead); DS_HANDLER(F_DsQueueTail); DS_HANDLER(F_DsQueueWrite); DS_HANDLER(F_DsQueueRead);
// Lists
DS_HANDLER(F_DsListCreate); DS_HANDLER(F_DsListDestroy); DS_HANDLER(F_DsListClear); DS_HANDLER(F_DsListCopy);
DS_HANDLER(F_DsListSize); DS_HANDLER(F_DsListEmpty); DS_HANDLER(F_DsListAdd); DS_HANDLER(F_DsListInsert);
DS_HANDLER(F_DsListReplace); DS_HANDLER(F_DsListDelete); DS_HANDLER(F_DsListFindIndex);
DS_HANDLER(F_DsListFindValue); DS_HANDLER(F_DsListIsMap); DS_HANDLER(F_DsListIsList);
DS_HANDLER(F_DsListMarkAsList); DS_HANDLER(F_DsListMarkAsMap); DS_HANDLER(F_DsListSort);
DS_HANDLER(F_DsListShuffle); DS_HANDLER(F_DsListWrite); DS_HANDLER(F_DsListRead); DS_HANDLER(F_DsListSet);
DS_HANDLER(F_DsListSetPost); DS_HANDLER(F_DsListSetPre);
// Maps
DS_HANDLER(F_DsMapCreate); DS_HANDLER(F_DsMapDestroy); DS_HANDLER(F_DsMapClear); DS_HANDLER(F_DsMapCopy);
DS_HANDLER(F_DsMapSize); DS_HANDLER(F_DsMapEmpty); DS_HANDLER(F_DsMapAdd); DS_HANDLER(F_DsMapSet);
DS_HANDLER(F_DsMapSetPre); DS_HANDLER(F_DsMapSetPost); DS_HANDLER(F_DsMapAddList); DS_HANDLER(F_DsMapAddMap);
DS_HANDLER(F_DsMapReplace); DS_HANDLER(F_DsMapReplaceList); DS_HANDLER(F_DsMapReplaceMap);
DS_HANDLER(F_DsMapDelete); DS_HANDLER(F_DsMapExists); DS_HANDLER(F_DsMapKeysToArray);
DS_HANDLER(F_DsMapValuesToArray); DS_HANDLER(F_DsMapFindValue); DS_HANDLER(F_DsMapIsMap);
DS_HANDLER(F_DsMapIsList); DS_HANDLER(F_DsMapFindPrevious); DS_HANDLER(F_DsMapFindNext);
DS_HANDLER(F_DsMapFindFirst); DS_HANDLER(F_DsMapFindLast); DS_HANDLER(F_DsMapWrite); DS_HANDLER(F_DsMapRead);
// Priority queues
DS_HANDLER(F_DsPriorityCreate); DS_HANDLER(F_DsPriorityDestroy); DS_HANDLER(F_DsPriorityClear);
DS_HANDLER(F_DsPriorityCopy); DS_HANDLER(F_DsPrioritySize); DS_HANDLER(F_DsPriorityEmpty);
DS_HANDLER(F_DsPriorityAdd); DS_HANDLER(F_DsPriorityChangePriority); DS_HANDLER(F_DsPriorityFindPriority);
DS_HANDLER(F_DsPriorityDeleteValue); DS_HANDLER(F_DsPriorityDeleteMin); DS_HANDLER(F_DsPriorityFindMin);
DS_HANDLER(F_DsPriorityDeleteMax); DS_HANDLER(F_DsPriorityFindMax); DS_HANDLER(F_DsPriorityWrite);
DS_HANDLER(F_DsPriorityRead);
// Grids
DS_HANDLER(F_DsGridCreate); DS_HANDLER(F_DsGridDestroy); DS_HANDLER(F_DsGridCopy); DS_HANDLER(F_DsGridResize);
DS_HANDLER(F_DsGridWidth); DS_HANDLER(F_DsGridHeight); DS_HANDLER(F_DsGridClear); DS_HANDLER(F_DsGridSet);
DS_HANDLER(F_DsGridSetFast); DS_HANDLER(F_DsGridSetPre); DS_HANDLER(F_DsGridSetPost); DS_HANDLER(F_DsGridAdd);
DS_HANDLER(F_DsGridMultiply); DS_HANDLER(F_DsGridSetRegion); DS_HANDLER(F_DsGridAddRegion);
DS_HANDLER(F_DsGridMultiplyRegion); DS_HANDLER(F_DsGridSetDisk); DS_HANDLER(F_DsGridAddDisk);
DS_HANDLER(F_DsGridMultiplyDisk); DS_HANDLER(F_DsGridSetGridRegion); DS_HANDLER(F_DsGridAddGridRegion);
DS_HANDLER(F_DsGridMultiplyGridRegion); DS_HANDLER(F_DsGridGet); DS_HANDLER(F_DsGridGetFast);
DS_HANDLER(F_DsGridGetSum); DS_HANDLER(F_DsGridGetMax); DS_HANDLER(F_DsGridGetMin); DS_HANDLER(F_DsGridGetMean);
DS_HANDLER(F_DsGridGetDiskSum); DS_HANDLER(F_DsGridGetDiskMax); DS_HANDLER(F_DsGridGetDiskMin);
DS_HANDLER(F_DsGridGetDiskMean); DS_HANDLER(F_DsGridValueExists); DS_HANDLER(F_DsGridValueX);
DS_HANDLER(F_DsGridValueY); DS_HANDLER(F_DsGridValueDiskExists); DS_HANDLER(F_DsGridValueDiskX);
DS_HANDLER(F_DsGridValueDiskY); DS_HANDLER(F_DsGridShuffle); DS_HANDLER(F_DsGridWrite); DS_HANDLER(F_DsGridRead);
DS_HANDLER(F_DsGridSort); DS_HANDLER(F_DsGridToMpGrid);

#undef DS_HANDLER
