// The standard library's switches: one record.
#pragma once

struct StdLibState {
    double dsEpsilon = 1e-08;     // the data-structure epsilon; only ds_set_precision changes it
    int dsSortDirection = 1;      // read by the list and grid sorts: 1 ascending, -1 descending
    // While on, grid maximum and minimum searches warn about mixed strings and
    // numbers (kvl_release_mode turns it off).
    bool dsStrictMode = true;
    bool dateLocalTime = true;    // local time (the start value); false for UTC (date_set_timezone)
};
extern StdLibState g_StdLibState;
