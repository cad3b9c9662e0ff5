// Date built-ins through the built-in table: every date_get_* on random
// instants from 1970 to 3000 and the three date texts against python3's
// datetime, zoneinfo and time.strftime under four time zones; the range
// ends, values that are no dates, shifting by the int32 extremes, and the
// cases the calendar rules name.
#include "BuiltinFixture.h"

#include "Files/StdLib/Date.h"
#include "tests/support/Command.h"
#include "Files/StdLib/StdLibState.h"

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace date_builtins_test {
namespace {

// Turns seconds since 1970 into the day number scripts use, where 25569 is 1 January 1970. The
// added half second keeps rounding in the division from dropping the value into the second before
// when it is truncated back: second 0 becomes a little more than 25569, not a little less.
double DayOf(int64_t seconds) { return (double(seconds) + 0.5) / 86400.0 + 25569.0; }

// Adds the date built-ins to the core ones and controls the time zone. The zone sits in the TZ
// environment variable and in g_StdLibState.dateLocalTime, both shared by the whole process, so
// each test starts in UTC and gives back what it found.
class DateBuiltins : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        Date_InitFunctions();
        const char* tz = std::getenv("TZ");
        // Remembered apart from the text, because an unset TZ and an empty one do not mean the
        // same to the C library.
        m_hadTz = tz != nullptr;
        // Copied into a string, since the pointer from getenv may no longer hold after the setenv
        // in UseZone.
        if (tz) m_tz = tz;
        UseZone("UTC");
    }
    void TearDown() override
    {
        if (m_hadTz) setenv("TZ", m_tz.c_str(), 1);
        else unsetenv("TZ");
        // The C library keeps the zone it last read, so changing TZ has no dependable effect until
        // tzset runs.
        tzset();
        g_StdLibState.dateLocalTime = true;
        BuiltinTest::TearDown();
    }
    // UTC through the switch; any other zone as local time under TZ.
    void UseZone(const std::string& zone)
    {
        setenv("TZ", zone.c_str(), 1);
        tzset();
        g_StdLibState.dateLocalTime = zone != "UTC";
    }
    // Calls a built-in and returns its number; Real accepts a bool too, which then reads as 0 or
    // 1.
    double Num(const char* name, std::initializer_list<RValue> args) { return Real(Call(name, args)); }
    // Frees the results the fixture has collected so far. Texts and arrays returned by earlier
    // calls must not be used afterwards, while plain numbers such as a day number stay usable.
    void Release()
    {
        for (RValue& h : m_held) Drop(&h);
        m_held.clear();
    }
    bool m_hadTz = false;
    std::string m_tz;
};

// One test per zone, so that ctest runs the zones on several cores; every
// zone checks the same instants.
const char* const kZones[] = {"UTC", "Europe/Berlin", "Asia/Tokyo", "America/St_Johns"};

// The parameter is an index into kZones.
class DateBuiltinsInZone : public DateBuiltins, public ::testing::WithParamInterface<int> {};

// Writes the instants to a file, has the python script answer one line for each in the given zone,
// and compares every line with what the built-ins return for the same instant.
TEST_P(DateBuiltinsInZone, PartsAndTextsEqualPython)
{
    const char* getters[] = {"date_get_year", "date_get_month", "date_get_day", "date_get_hour", "date_get_minute",
                             "date_get_second", "date_get_weekday", "date_get_day_of_year", "date_get_second_of_year"};
    // The fixed seed yields the same instants on every run and in each zone, so a failure can be
    // repeated.
    std::mt19937_64 rng(5);
    // The hand-picked instants are the first second and the last second of 1 January 1970, the
    // start of 29 February 2000, the last second of 2099, the start of the year 3000 and its last
    // second.
    std::vector<int64_t> instants{0, 86399, 951782400, 4102444799, 32503680000, 32535215999};
    while (instants.size() < 10000) instants.push_back(int64_t(rng() % 32535215999ull));
    std::string input;
    for (int64_t s : instants) input += std::to_string(s) + "\n";
    char path[] = "/tmp/date_peer_XXXXXX";
    // mkstemp gives each run a file of its own, as the zones may be tested by several processes at
    // once.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
    {
        const char* const zone = kZones[GetParam()];
        // The fixed locale keeps weekday, month and date formats from depending on the machine's
        // settings.
        const std::string answers = Command_Output("LC_ALL=C.UTF-8 /usr/bin/python3 '" VANTOR_SOURCE_DIR
                                                   "/tests/StdLib/date_peer.py' " + std::string(zone) + " < " + path);
        UseZone(zone);
        std::istringstream lines(answers);
        size_t i = 0;
        for (std::string line; std::getline(lines, line); ++i) {
            // Guards the index below in case the script prints more lines than there are instants.
            ASSERT_LT(i, instants.size());
            const RValue day = N(DayOf(instants[i]));
            // A line holds nine numbers in the order of getters, then a tab and the three texts,
            // themselves separated by tabs.
            std::istringstream fields(line.substr(0, line.find('\t')));
            std::string got, want;
            for (const char* g : getters) {
                double v = 0;
                fields >> v;
                want += std::to_string(int64_t(v)) + " ";
                got += std::to_string(int64_t(Num(g, {day}))) + " ";
            }
            // The week, hour and minute of the year follow from the day and second of the year.
            std::istringstream again(line);
            // Entry 7 is the day of the year and entry 8 the second of the year. Day 60 gives week
            // 60 / 7 = 8, and second 7325 gives hour 2 and minute 122.
            double parts[9];
            for (double& p : parts) again >> p;
            want += std::to_string(int64_t(std::floor(parts[7] / 7))) + " " + std::to_string(int64_t(parts[8]) / 3600) + " " +
                    std::to_string(int64_t(parts[8]) / 60);
            got += std::to_string(int64_t(Num("date_get_week", {day}))) + " " +
                   std::to_string(int64_t(Num("date_get_hour_of_year", {day}))) + " " +
                   std::to_string(int64_t(Num("date_get_minute_of_year", {day})));
            want += "\t" + line.substr(line.find('\t') + 1);
            got += "\t" + Text(Call("date_datetime_string", {day})) + "\t" + Text(Call("date_date_string", {day})) + "\t" +
                   Text(Call("date_time_string", {day}));
            // All fields are joined into one text, so a single failure shows the whole row beside
            // the expected one.
            ASSERT_EQ(got, want) << zone << " at " << instants[i];
            // Each round leaves three texts in m_held; clearing them at intervals keeps 10000
            // rounds from piling up.
            if (i % 200 == 0) Release();
        }
        // Catches a script that ended early, which the loop alone would accept, even with no
        // output at all.
        EXPECT_EQ(i, instants.size()) << zone;
    }
    std::remove(path);
}

// The range follows the length of kZones, so a zone added there is tested without a change here.
INSTANTIATE_TEST_SUITE_P(FourZones, DateBuiltinsInZone, ::testing::Range(0, int(std::size(kZones))));

TEST_F(DateBuiltins, RangeEndsAndValuesThatAreNoDates)
{
    // Seconds come back truncated toward zero, so before the epoch the day
    // number of second s reads as s + 1: -43201 is the first second outside.
    EXPECT_EQ(Num("date_get_year", {N(DayOf(-43201))}), 1969);
    EXPECT_EQ(Num("date_get_year", {N(DayOf(-43202))}), -1);
    // The upper end lies 46800 seconds, or 13 hours, past the last second of the year 3000, which
    // is why a year of 3001 can still be read.
    EXPECT_EQ(Num("date_get_year", {N(DayOf(32535262799))}), 3001);
    EXPECT_EQ(Num("date_get_year", {N(DayOf(32535262800))}), -1);
    // The comparison is exact, so creating a date must add the same half second that DayOf does.
    EXPECT_EQ(Num("date_create_datetime", {N(3000), N(12), N(31), N(23), N(59), N(59)}), DayOf(32535215999));
    EXPECT_EQ(Num("date_create_datetime", {N(1970), N(1), N(1), N(0), N(0), N(0)}), DayOf(0));
    const char* invalid = "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect";
    // Creating a date is stricter than reading one: a year outside 1970 to 3000 raises, where the
    // getters answer with a marker value.
    EXPECT_EQ(Error("date_create_datetime", {N(3001), N(1), N(1), N(0), N(0), N(0)}), invalid);
    EXPECT_EQ(Error("date_create_datetime", {N(1969), N(12), N(31), N(23), N(59), N(59)}), invalid);
    EXPECT_EQ(Error("date_create_datetime", {N(1850), N(6), N(1), N(0), N(0), N(0)}), invalid);
    // 20000 is an ordinary finite number, but as a day it lies long before 25569. The answer to a
    // bad date depends on the built-in: -1, 0, a common year's 365 days, or a text.
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300, 20000.0}) {
        EXPECT_EQ(Num("date_get_year", {N(bad)}), -1) << bad;
        EXPECT_EQ(Num("date_get_day_of_year", {N(bad)}), 0) << bad;
        EXPECT_EQ(Num("date_days_in_year", {N(bad)}), 365) << bad;
        EXPECT_EQ(Num("date_inc_day", {N(bad), N(1)}), -1) << bad;
        EXPECT_EQ(Num("date_date_of", {N(bad)}), -1) << bad;
        EXPECT_EQ(Text(Call("date_time_string", {N(bad)})), "invalid time") << bad;
    }
    EXPECT_EQ(Num("date_compare_datetime", {N(NAN), N(1)}), -1);
    EXPECT_EQ(Num("date_compare_datetime", {N(1), N(NAN)}), -1);
}

// 2147483647 seconds after 1970 falls in 2038 and is a valid date. The same count of minutes
// already spans about 4083 years, so minutes and every larger unit leave the range and give -1, as
// does going back from the epoch.
TEST_F(DateBuiltins, ShiftsByTheInt32Extremes)
{
    const double epoch = DayOf(0);
    EXPECT_EQ(Num("date_inc_second", {N(epoch), N(2147483647)}), DayOf(2147483647));
    for (const char* inc : {"date_inc_year", "date_inc_month", "date_inc_week", "date_inc_day", "date_inc_hour", "date_inc_minute"})
        for (double amount : {2147483647.0, -2147483648.0}) EXPECT_EQ(Num(inc, {N(epoch), N(amount)}), -1) << inc << " " << amount;
    EXPECT_EQ(Num("date_inc_second", {N(epoch), N(-2147483648.0)}), -1);
    // 31 January plus a month is 3 March; a week is seven days.
    const double jan31 = Num("date_create_datetime", {N(2023), N(1), N(31), N(0), N(0), N(0)});
    // The month is raised without adjusting the day, and 31 February 2023 runs three days past the
    // 28th.
    EXPECT_EQ(Num("date_inc_month", {N(jan31), N(1)}), Num("date_create_datetime", {N(2023), N(3), N(3), N(0), N(0), N(0)}));
    EXPECT_EQ(Num("date_inc_week", {N(jan31), N(-2)}), Num("date_create_datetime", {N(2023), N(1), N(17), N(0), N(0), N(0)}));
}

TEST_F(DateBuiltins, CalendarRules)
{
    const double leapNoon = Num("date_create_datetime", {N(2024), N(2), N(29), N(12), N(0), N(0)});
    EXPECT_EQ(Num("date_get_hour", {N(leapNoon)}), 12);
    // Counted from 1: 31 days of January plus 29 of February.
    EXPECT_EQ(Num("date_get_day_of_year", {N(leapNoon)}), 60);
    // The week is the day of the year divided by 7 and rounded down, so 7 January opens week 1 and
    // the 6th still belongs to week 0. Weekdays play no part in it.
    EXPECT_EQ(Num("date_get_week", {N(Num("date_create_datetime", {N(2024), N(1), N(7), N(0), N(0), N(0)}))}), 1);
    EXPECT_EQ(Num("date_get_week", {N(Num("date_create_datetime", {N(2024), N(1), N(6), N(0), N(0), N(0)}))}), 0);
    // Year, month, day, hour, minute and second, with the answer 1 for valid and 0 for not.
    struct Valid {
        std::vector<double> f;
        double valid;
    };
    // 2100 divides by 100 but not by 400 and has no 29 February; 2000 has one. Dates before 1970
    // count as invalid here, and so does hour 24.
    for (const Valid& v : std::vector<Valid>{{{2023, 2, 29, 0, 0, 0}, 0}, {{2024, 2, 29, 0, 0, 0}, 1},
                                             {{1969, 12, 31, 23, 59, 59}, 0}, {{2024, 1, 1, 24, 0, 0}, 0},
                                             {{2100, 2, 29, 0, 0, 0}, 0}, {{2000, 2, 29, 23, 59, 59}, 1},
                                             {{-5, 1, 1, 0, 0, 0}, 0}, {{2024, 13, 1, 0, 0, 0}, 0}}) {
        std::vector<RValue> args;
        for (double x : v.f) args.push_back(N(x));
        EXPECT_EQ(Real(CallV("date_valid_datetime", args)), v.valid) << v.f[0] << "-" << v.f[1] << "-" << v.f[2];
    }
    auto day = [&](int y, int m, int d) { return N(Num("date_create_datetime", {N(y), N(m), N(d), N(0), N(0), N(0)})); };
    EXPECT_EQ(Num("date_days_in_month", {day(2100, 2, 10)}), 28);
    EXPECT_EQ(Num("date_days_in_month", {day(2000, 2, 10)}), 29);
    EXPECT_EQ(Num("date_days_in_year", {day(2100, 5, 1)}), 365);
    EXPECT_EQ(Num("date_leap_year", {day(2400, 5, 1)}), 1);
    const RValue a = N(45000.25), b = N(45001.75);
    // Spans have no sign. The two days lie 1.5 apart whichever comes first, which makes 36 hours.
    EXPECT_EQ(Num("date_day_span", {a, b}), Num("date_day_span", {b, a}));
    EXPECT_EQ(Num("date_hour_span", {a, b}), 36);
    // The factor is 1 / 365.25. The expected value is formed by the same multiplication, because
    // the comparison is exact.
    EXPECT_EQ(Num("date_year_span", {N(0), N(365.25)}), 365.25 * 0.0027378507871321013);
    // Comparing dates ignores the fraction of the day, and comparing times ignores the whole days:
    // .1 against .9 gives -1 although the days differ too.
    EXPECT_EQ(Num("date_compare_date", {N(45000.9), N(45000.1)}), 0);
    EXPECT_EQ(Num("date_compare_datetime", {N(45000.9), N(45000.1)}), 1);
    EXPECT_EQ(Num("date_compare_time", {N(45000.1), N(45001.9)}), -1);
    // The instant is 400 days plus 1:02:03. Its time part is placed on the epoch day and its date
    // part on midnight, and both keep the half second of DayOf.
    EXPECT_EQ(Num("date_time_of", {N(DayOf(86400 * 400 + 3723))}), DayOf(3723));
    EXPECT_EQ(Num("date_date_of", {N(DayOf(86400 * 400 + 3723))}), DayOf(86400 * 400));
    const double now = Num("date_current_datetime", {});
    EXPECT_EQ(Num("date_is_today", {N(now)}), 1);
    EXPECT_EQ(Num("date_set_timezone", {N(0)}), 0);
    EXPECT_EQ(Num("date_get_timezone", {}), 0);
    // Switching the zone setting must not move the current instant; two seconds are allowed for
    // the time between the calls.
    EXPECT_NEAR(Num("date_current_datetime", {}), now, 1.0 / 86400 * 2);
    Call("date_set_timezone", {N(5)});
    // The 5 set above reads back as 1, so the setting is kept as a switch and not as the number
    // given.
    EXPECT_EQ(Num("date_get_timezone", {}), 1);
}

} // namespace
} // namespace date_builtins_test
