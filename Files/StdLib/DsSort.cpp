#include "Files/StdLib/DsSort.h"
#include "Files/StdLib/Compare.h"
#include "Platform/MemoryManager.h"

void DsSort_Values(RValue* values, int count, int direction)
{
    if (count < 2) return;
    RValue* tmp = static_cast<RValue*>(MemMgr_AllocNoClear(uint64_t(count) * sizeof(RValue)));
    if (!tmp) return;
    const double eps = g_DsEpsilon;
    // Lists of plain numbers (the usual case) skip the kind dispatch; the
    // order is the same as the general comparison gives.
    bool numbers = true;
    for (int i = 0; i < count && numbers; ++i) numbers = (values[i].kind & VALUE_KIND_MASK) == VALUE_NUMBER;
    if (numbers) {
        if (direction > 0)
            DsMergeSort(values, count, tmp, [eps](const RValue& a, const RValue& b) {
                return RValue_CompareNumbers(a.real, b.real, eps) < 0;
            });
        else
            DsMergeSort(values, count, tmp, [eps](const RValue& a, const RValue& b) {
                return -RValue_CompareNumbers(a.real, b.real, eps) < 0;
            });
    } else {
        // Comparing unset values raises a script error out of the sort; the
        // list is then put back as it was, so no value is lost or doubled.
        RValue* backup = static_cast<RValue*>(MemMgr_AllocNoClear(uint64_t(count) * sizeof(RValue)));
        if (!backup) { MemMgr_Free(tmp); return; }
        std::memcpy(static_cast<void*>(backup), values, size_t(count) * sizeof(RValue));
        try {
            DsMergeSort(values, count, tmp, [eps, direction](const RValue& a, const RValue& b) {
                return RValue_Compare(&a, &b, eps) * direction < 0;
            });
        } catch (...) {
            std::memcpy(static_cast<void*>(values), backup, size_t(count) * sizeof(RValue));
            MemMgr_Free(backup);
            MemMgr_Free(tmp);
            throw;
        }
        MemMgr_Free(backup);
    }
    MemMgr_Free(tmp);
}
