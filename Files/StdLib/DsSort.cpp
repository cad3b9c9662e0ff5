#include "Files/StdLib/DsSort.h"
#include "Files/StdLib/Compare.h"
#include "Platform/MemoryManager.h"
#include "Files/StdLib/StdLibState.h"
#include <cmath>

void DsSort_Values(RValue* values, int count, int direction)
{
    if (count < 2) return;
    RValue* tmp = static_cast<RValue*>(MemMgr_AllocNoClear(uint64_t(count) * sizeof(RValue)));
    if (!tmp) return;
    const double eps = g_StdLibState.dsEpsilon;
    // Lists of plain numbers (the usual case) skip the kind dispatch; the
    // order is the same as the general comparison gives.
    bool numbers = true, bare = true;
    for (int i = 0; i < count && numbers; ++i) {
        numbers = (values[i].kind & VALUE_KIND_MASK) == VALUE_NUMBER;
        bare = bare && values[i].kind == VALUE_NUMBER && values[i].flags == 0;
    }
    if (numbers && bare) {
        // Nothing but the doubles tells these values apart: sorting the 8-byte
        // doubles with the same merge sort gives the same order with half the
        // memory traffic.
        double* keys = reinterpret_cast<double*>(tmp);
        double* scratch = keys + count;
        for (int i = 0; i < count; ++i) keys[i] = values[i].real;
        // Compare_Numbers(a, b) < 0, and > 0 for descending, unfolded:
        // an unordered difference (NaN, but not two equal infinities) counts
        // as less when ascending and never when descending.
        if (direction > 0)
            DsMergeSort(keys, count, scratch, [eps](double a, double b) {
                double d = a - b;
                return d < -eps || (d != d && !(std::isinf(a) && std::isinf(b)));
            });
        else
            DsMergeSort(keys, count, scratch, [eps](double a, double b) { return a - b > eps; });
        for (int i = 0; i < count; ++i) values[i].real = keys[i];
    } else if (numbers) {
        if (direction > 0)
            DsMergeSort(values, count, tmp, [eps](const RValue& a, const RValue& b) {
                return Compare_Numbers(a.real, b.real, eps) < 0;
            });
        else
            DsMergeSort(values, count, tmp, [eps](const RValue& a, const RValue& b) {
                return -Compare_Numbers(a.real, b.real, eps) < 0;
            });
    } else {
        // Comparing unset values raises a script error out of the sort; the
        // list is then put back as it was, so no value is lost or doubled.
        RValue* backup = static_cast<RValue*>(MemMgr_AllocNoClear(uint64_t(count) * sizeof(RValue)));
        if (!backup) { MemMgr_Free(tmp); return; }
        std::memcpy(static_cast<void*>(backup), values, size_t(count) * sizeof(RValue));
        try {
            DsMergeSort(values, count, tmp, [eps, direction](const RValue& a, const RValue& b) {
                return Compare_Values(&a, &b, eps) * direction < 0;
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
