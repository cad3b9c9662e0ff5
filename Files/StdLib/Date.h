// Dates as day numbers (days since 30 December 1899 00:00 UTC, the time of
// day as the fraction) and the date_* built-ins that build, take apart,
// shift, compare and print them. One switch decides whether calendar parts
// are local time or UTC; the calendar built-in variables read it too.
#pragma once
#include <cstdint>
#include <ctime>

// The calendar parts of a time in seconds since the epoch under the switch;
// false outside the range the calendar covers (12 hours before the epoch to
// the first hours of 1 January 3001).
bool Date_TakeApart(int64_t seconds, std::tm* parts);

void Date_InitFunctions();
