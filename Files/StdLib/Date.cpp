// Day numbers and the date_* built-ins over the C library's calendar.
#include "Files/StdLib/Date.h"

#include "Files/Script/Script.h"
#include "Files/StdLib/StringBuiltins.h"
#include "Files/StdLib/Utf8.h"
#include "Files/StdLib/StdLibState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <string>


namespace {

// The calendar this runtime promises: taking apart from 12 hours before the
// epoch to the first hours of 1 January 3001 UTC, composing from the epoch
// to the end of 31 December 3000 UTC. The C library reaches further; the
// bounds keep results the same on every platform.
constexpr int64_t kApartLow = -43200, kApartHigh = 32535262799;
// Narrower than the take-apart range by 43200 seconds (12 hours) below and 46800 seconds (13
// hours) above, so a time near either end can pass PartsOf and still be refused by Compose.
constexpr int64_t kComposeLow = 0, kComposeHigh = 32535215999;
// 1 January 1970, the epoch of time_t, is day 25569 when 30 December 1899 is day 0.
constexpr double kEpochDay = 25569.0;

// The half second protects the round trip: ToSeconds truncates, so a day number that
// floating-point division left slightly low would otherwise come back one second early. Second 1
// is stored as 1.5 and reads back as 1.
double ToDay(int64_t seconds) { return (double(seconds) + 0.5) / 86400.0 + kEpochDay; }

// Seconds of a day number, truncated toward zero; false for a day number
// that is not finite or lies far outside any calendar.
bool ToSeconds(double day, int64_t* seconds)
{
    const double s = (day - kEpochDay) * 86400.0;
    // Must come before the cast, because converting a NaN, an infinity or a value too large for
    // int64_t is undefined behaviour.
    if (!std::isfinite(s) || std::fabs(s) > 9.0e15) return false;
    *seconds = int64_t(s);
    return true;
}

// The way in for the built-ins that need calendar fields. The parts are local or UTC depending on
// the switch that Date_TakeApart reads, and they may be used only when this returns true.
bool PartsOf(double day, std::tm* parts)
{
    int64_t seconds = 0;
    return ToSeconds(day, &seconds) && Date_TakeApart(seconds, parts);
}

// Composes parts under the switch (the library normalises fields out of
// range); false when the time lies outside the composable range.
bool Compose(std::tm parts, double* day)
{
    // With -1 the library works out itself whether daylight saving applies at that local time; a
    // flag left over from the original date could shift the result by an hour. The parts are
    // passed by value, so the caller's copy is not normalised.
    parts.tm_isdst = -1;
    const std::time_t t = g_StdLibState.dateLocalTime ? std::mktime(&parts) : timegm(&parts);
    // The lower bound also catches the -1 that mktime and timegm return on failure. On false, *day
    // is left as the caller set it.
    if (t < kComposeLow || t > kComposeHigh) return false;
    *day = ToDay(int64_t(t));
    return true;
}

// 2000 is a leap year, being divisible by 400; 2100 is not.
bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month indexes the table directly, so callers must have checked that it lies in 1 to 12.
int DaysInMonth(int64_t year, int month /* 1 to 12 */)
{
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : lengths[month - 1];
}

// Seconds from 1 January 00:00 of the year to the given day (1-based) and time.
int64_t SecondsIntoYear(int64_t year, int month, int64_t day, int64_t hour, int64_t minute, int64_t second)
{
    if (year < 0) return 0;
    // For 1 March 2024 at 00:00, day - 1 is 0 and the loop adds 31 and 29, giving 60 days or
    // 5184000 seconds.
    int64_t days = day - 1;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t YearOf(const std::tm& t) { return int64_t(t.tm_year) + 1900; }
int64_t DayOfYear(const std::tm& t)
{
    // Passing the day of the month plus one makes the count 1-based: any time on 1 January gives
    // 1, since the division drops the time of day.
    return SecondsIntoYear(YearOf(t), t.tm_mon + 1, int64_t(t.tm_mday) + 1, t.tm_hour, t.tm_min, t.tm_sec) / 86400;
}
// Unlike DayOfYear this counts from 0: 1 January 00:00:00 is second 0.
int64_t SecondOfYear(const std::tm& t)
{
    return SecondsIntoYear(YearOf(t), t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

void SetNumber(RValue& result, double d)
{
    // Releases whatever the result slot still holds before it is overwritten.
    ValueFree(&result);
    result = RValue_Number(d);
}

// A built-in answering a number from the parts of its date argument.
template <double (*Read)(const std::tm&), int Failure>
void F_FromParts(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    std::tm t{};
    // Read runs only on parts that were filled in. Otherwise the script gets Failure, chosen at
    // registration: -1 for the plain fields, 365 for the year length and 0 for the rest.
    SetNumber(result, PartsOf(Arg_GetReal(args, 0), &t) ? Read(t) : double(Failure));
}

double Year(const std::tm& t) { return double(YearOf(t)); }
double Month(const std::tm& t) { return t.tm_mon + 1; }
// Built on the 1-based day of the year, so 1 to 6 January are week 0 and 7 January starts week 1.
// These are not calendar weeks and ignore the weekday.
double Week(const std::tm& t) { return std::floor(double(DayOfYear(t)) / 7.0); }
double Day(const std::tm& t) { return t.tm_mday; }
double Hour(const std::tm& t) { return t.tm_hour; }
double Minute(const std::tm& t) { return t.tm_min; }
double Second(const std::tm& t) { return t.tm_sec; }
// 0 is Sunday, 6 is Saturday.
double Weekday(const std::tm& t) { return t.tm_wday; }
double DayOfYearNumber(const std::tm& t) { return double(DayOfYear(t)); }
// Integer division keeps completed hours only: 2 January 05:30 is second 106200, which gives 29.
double HourOfYear(const std::tm& t) { return double(SecondOfYear(t) / 3600); }
double MinuteOfYear(const std::tm& t) { return double(SecondOfYear(t) / 60); }
double SecondOfYearNumber(const std::tm& t) { return double(SecondOfYear(t)); }
double MonthLength(const std::tm& t) { return DaysInMonth(YearOf(t), t.tm_mon + 1); }
double YearLength(const std::tm& t) { return IsLeapYear(YearOf(t)) ? 366 : 365; }
double Leap(const std::tm& t) { return IsLeapYear(YearOf(t)) ? 1 : 0; }
double IsToday(const std::tm& t)
{
    std::tm now{};
    if (!Date_TakeApart(int64_t(std::time(nullptr)), &now)) return 0;
    // Both sides were taken apart under the same switch, so the day changes at local midnight or
    // at UTC midnight accordingly.
    return now.tm_year == t.tm_year && now.tm_mon == t.tm_mon && now.tm_yday == t.tm_yday ? 1 : 0;
}

void F_CurrentDatetime(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The stored day number is the same under either switch setting; the switch matters only when
    // a date is taken apart or composed.
    SetNumber(result, ToDay(int64_t(std::time(nullptr))));
}

// Six arguments read as int32: year, month, day, hour, minute, second.
struct Fields {
    int64_t v[6];
};
Fields ReadFields(RValue* args)
{
    Fields f;
    // Widened to 64 bits so that later steps such as year - 1900 or month - 1 cannot overflow.
    for (int i = 0; i < 6; ++i) f.v[i] = Arg_GetInt32(args, i);
    return f;
}

// A field of the C library's parts; false when the value does not fit one.
bool Fit(int64_t value, int* field)
{
    // Checked before narrowing, so an oversized sum is reported as a failure and does not wrap
    // into a plausible date.
    if (value < INT32_MIN || value > INT32_MAX) return false;
    *field = int(value);
    return true;
}

void F_CreateDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const Fields f = ReadFields(args);
    std::tm t{};
    double day = 0;
    // Years before 1900 are clamped to 1900. Fields beyond their usual range are not rejected here
    // but carried over by Compose: month 13 becomes January of the next year. Compose runs only
    // once all six fields fit.
    if (!Fit(std::max<int64_t>(f.v[0] - 1900, 0), &t.tm_year) || !Fit(f.v[1] - 1, &t.tm_mon) || !Fit(f.v[2], &t.tm_mday) ||
        !Fit(f.v[3], &t.tm_hour) || !Fit(f.v[4], &t.tm_min) || !Fit(f.v[5], &t.tm_sec) || !Compose(t, &day)) {
        Error_Raise("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    SetNumber(result, day);
}

void F_ValidDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const Fields f = ReadFields(args);
    const int64_t year = f.v[0], month = f.v[1], day = f.v[2];
    // The month test has to stand before DaysInMonth, which uses the month as a table index. 29
    // February 2023 fails here because that month has 28 days.
    const bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, int(month)) &&
                       f.v[3] >= 0 && f.v[3] <= 23 && f.v[4] >= 0 && f.v[4] <= 59 && f.v[5] >= 0 && f.v[5] <= 59;
    SetNumber(result, valid ? 1 : 0);
}

// date_inc_*: amount (times Scale) added to one field, composed again.
template <int std::tm::*Field, int Scale>
void F_Inc(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    std::tm t{};
    double day = -1;
    // Multiplied in 64 bits, because an int32 amount of weeks times 7 can exceed the int32 range.
    const int64_t amount = int64_t(Arg_GetInt32(args, 1)) * Scale;
    // Only the one field moves and the library then normalises the date: 31 January 2023 plus one
    // month becomes 31 February, which lands on 3 March. Any failing step answers -1.
    if (!PartsOf(Arg_GetReal(args, 0), &t) || !Fit(int64_t(t.*Field) + amount, &(t.*Field)) || !Compose(t, &day))
        day = -1;
    SetNumber(result, day);
}

// The factor is Num / Den days⁻¹ (a year is 1461 / 4 days); it is kept as two
// integers because not every compiler takes a floating-point template argument.
template <int Num, int Den>
void F_Span(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    constexpr double factor = double(Num) / double(Den);
    // The absolute difference makes the argument order irrelevant, and the result keeps its
    // fraction. With 4 / 1461, dates 365.25 days apart give exactly 1 year.
    SetNumber(result, std::fabs(Arg_GetReal(args, 0) - Arg_GetReal(args, 1)) * factor);
}

double Compare(double a, double b) { return a == b ? 0 : a > b ? 1 : -1; }

void F_CompareDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    SetNumber(result, Compare(Arg_GetReal(args, 0), Arg_GetReal(args, 1)));
}

void F_CompareDate(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // Compares whole day numbers without taking the dates apart, so the time zone switch plays no
    // part.
    SetNumber(result, Compare(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1)));
}

// A date that cannot be taken apart compares as earlier.
void F_CompareTime(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    std::tm a{}, b{};
    const bool hasA = PartsOf(Arg_GetReal(args, 0), &a), hasB = PartsOf(Arg_GetReal(args, 1), &b);
    auto time = [](const std::tm& t) { return double(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec); };
    // If either date failed, the two flags are compared as 0 and 1: a readable first date against
    // an unreadable second gives 1, and two unreadable ones give 0.
    SetNumber(result, hasA && hasB ? Compare(time(a), time(b)) : Compare(hasA, hasB));
}

void F_DateOf(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    std::tm t{};
    double day = -1;
    if (PartsOf(Arg_GetReal(args, 0), &t)) {
        // Clears the time in the zone the switch selects, so the result is that zone's midnight.
        // It still carries the half second from ToDay and so is not an exact whole number.
        t.tm_hour = t.tm_min = t.tm_sec = 0;
        if (!Compose(t, &day)) day = -1;
    }
    SetNumber(result, day);
}

void F_TimeOf(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    std::tm t{};
    double day = -1;
    if (PartsOf(Arg_GetReal(args, 0), &t)) {
        // Moves the time of day onto 1 January 1970, so under UTC 18:00 becomes about 25569.75;
        // the whole part is not zero.
        t.tm_year = 70;
        t.tm_mon = 0;
        t.tm_mday = 1;
        // 1 January 1970 was a Thursday. mktime and timegm ignore the weekday and day of the year
        // on input, so these two lines only keep the parts consistent.
        t.tm_wday = 4;
        t.tm_yday = 0;
        if (!Compose(t, &day)) day = -1;
    }
    SetNumber(result, day);
}

// The locale's text of the parts by a wide format, as UTF-8.
template <const wchar_t* Format>
void F_DateText(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    std::tm t{};
    wchar_t wide[1024];
    std::string text = "invalid time";
    if (PartsOf(Arg_GetReal(args, 0), &t)) {
        // The limit is in wide characters, not bytes. wcsftime returns 0 when the text does not
        // fit, and the answer is then an empty string, not "invalid time".
        const size_t n = std::wcsftime(wide, sizeof wide / sizeof wide[0], Format, &t);
        text.clear();
        char bytes[4];
        for (size_t i = 0; i < n; ++i) text.append(bytes, size_t(Utf8_Encode(bytes, uint32_t(wide[i]))));
    }
    StringBuiltins_SetResultBytes(result, text.data(), text.size());
}
// Named arrays because a string literal cannot be a template argument.
constexpr wchar_t kDateTimeForm[] = L"%c";
constexpr wchar_t kDateForm[] = L"%x";
constexpr wchar_t kTimeForm[] = L"%X";

void F_SetTimezone(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // 0 selects local time and any other value UTC. This affects every later call that takes apart
    // or composes a date, while day numbers scripts already hold stay as they are.
    g_StdLibState.dateLocalTime = Arg_GetInt32(args, 0) == 0;
    SetNumber(result, 0);
}

// Reports only 0 or 1, so a zone set as 5 reads back as 1.
void F_GetTimezone(RValue& result, CInstance*, CInstance*, int, RValue*) { SetNumber(result, g_StdLibState.dateLocalTime ? 0 : 1); }

} // namespace

bool Date_TakeApart(int64_t seconds, std::tm* parts)
{
    // Checked before the C library is asked, so platforms whose libraries cover different ranges
    // fail at the same points.
    if (seconds < kApartLow || seconds > kApartHigh) return false;
    const std::time_t t = std::time_t(seconds);
    // The _r forms write into the caller's struct, not a shared static one, so IsToday can hold
    // two sets of parts at once.
    return (g_StdLibState.dateLocalTime ? localtime_r(&t, parts) : gmtime_r(&t, parts)) != nullptr;
}

// The handlers index args without looking at the count they receive, so the last number of each
// entry must cover all the arguments its handler reads.
void Date_InitFunctions()
{
    Function_Add("date_current_datetime", F_CurrentDatetime, 0);
    Function_Add("date_create_datetime", F_CreateDatetime, 6);
    Function_Add("date_valid_datetime", F_ValidDatetime, 6);
    Function_Add("date_inc_year", F_Inc<&std::tm::tm_year, 1>, 2);
    Function_Add("date_inc_month", F_Inc<&std::tm::tm_mon, 1>, 2);
    // A week is seven days added to the day of the month.
    Function_Add("date_inc_week", F_Inc<&std::tm::tm_mday, 7>, 2);
    Function_Add("date_inc_day", F_Inc<&std::tm::tm_mday, 1>, 2);
    Function_Add("date_inc_hour", F_Inc<&std::tm::tm_hour, 1>, 2);
    Function_Add("date_inc_minute", F_Inc<&std::tm::tm_min, 1>, 2);
    Function_Add("date_inc_second", F_Inc<&std::tm::tm_sec, 1>, 2);
    Function_Add("date_get_year", F_FromParts<Year, -1>, 1);
    Function_Add("date_get_month", F_FromParts<Month, -1>, 1);
    Function_Add("date_get_week", F_FromParts<Week, -1>, 1);
    Function_Add("date_get_day", F_FromParts<Day, -1>, 1);
    Function_Add("date_get_hour", F_FromParts<Hour, -1>, 1);
    Function_Add("date_get_minute", F_FromParts<Minute, -1>, 1);
    Function_Add("date_get_second", F_FromParts<Second, -1>, 1);
    Function_Add("date_get_weekday", F_FromParts<Weekday, -1>, 1);
    Function_Add("date_get_day_of_year", F_FromParts<DayOfYearNumber, 0>, 1);
    Function_Add("date_get_hour_of_year", F_FromParts<HourOfYear, 0>, 1);
    Function_Add("date_get_minute_of_year", F_FromParts<MinuteOfYear, 0>, 1);
    Function_Add("date_get_second_of_year", F_FromParts<SecondOfYearNumber, 0>, 1);
    Function_Add("date_year_span", F_Span<4, 1461>, 2);
    // 1461 days are four years, hence 48 months; one month counts as 30.4375 days.
    Function_Add("date_month_span", F_Span<48, 1461>, 2);
    Function_Add("date_week_span", F_Span<1, 7>, 2);
    Function_Add("date_day_span", F_Span<1, 1>, 2);
    Function_Add("date_hour_span", F_Span<24, 1>, 2);
    Function_Add("date_minute_span", F_Span<1440, 1>, 2);
    Function_Add("date_second_span", F_Span<86400, 1>, 2);
    Function_Add("date_compare_datetime", F_CompareDatetime, 2);
    Function_Add("date_compare_date", F_CompareDate, 2);
    Function_Add("date_compare_time", F_CompareTime, 2);
    Function_Add("date_date_of", F_DateOf, 1);
    Function_Add("date_time_of", F_TimeOf, 1);
    Function_Add("date_datetime_string", F_DateText<kDateTimeForm>, 1);
    Function_Add("date_date_string", F_DateText<kDateForm>, 1);
    Function_Add("date_time_string", F_DateText<kTimeForm>, 1);
    Function_Add("date_days_in_month", F_FromParts<MonthLength, 0>, 1);
    Function_Add("date_days_in_year", F_FromParts<YearLength, 365>, 1);
    Function_Add("date_leap_year", F_FromParts<Leap, 0>, 1);
    Function_Add("date_is_today", F_FromParts<IsToday, 0>, 1);
    Function_Add("date_set_timezone", F_SetTimezone, 1);
    Function_Add("date_get_timezone", F_GetTimezone, 0);
}
