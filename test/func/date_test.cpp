// Date and time: the SQL functions over a fixed clock, the modifiers, the
// local-time conversion under chosen time zones, and strftime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "func/func_int.h"
#include "func_harness.h"

namespace {

// A Vfs whose clock stands still at a chosen Julian day number.
double gFakeNow = 2454504.5;  // 2008-02-08 00:00:00 UTC
// Reads gFakeNow at each call, so a test can move the clock between two tables without building
// another Vfs.
int FakeCurrentTime(Vfs *, double *pJd) {
  *pJd = gFakeNow;
  return BRIMLA_OK;
}
// The braces zero every other member, so the clock is the only callback that can be used through
// this Vfs.
Vfs MakeFakeVfs() {
  Vfs v{};
  v.zName = "fakeclock";
  v.current_julian_time = FakeCurrentTime;
  return v;
}
Vfs gFakeVfs = MakeFakeVfs();

typedef void (*ScalarFn)(brimla3_context *, int, brimla3_value **);

// An argument: text by default; "#" prefix: a number (integer when it has
// no '.'); "NULL": NULL.
Value *DateArg(FuncHarness &h, const std::string &s) {
  // Tested before anything else, so the plain text "NULL" can't be passed as an argument by any
  // table.
  if (s == "NULL") return h.Null();
  if (!s.empty() && s[0] == '#') {
    std::string num = s.substr(1);
    // An exponent makes the number a real as well: stoll would stop at the 'e' and turn "#1e300"
    // into 1.
    if (num.find_first_of(".e") == std::string::npos) return h.Int(std::stoll(num));
    return h.Real(std::stod(num));
  }
  return h.Text(s);
}

// Runs one function directly, with no SQL statement around it: the context is filled by hand, and
// the fixed clock is handed over through def.pUserData. A real comes back with ten decimals,
// anything else in the notation of FuncResultString.
std::string CallDate(ScalarFn fn, const std::vector<std::string> &args) {
  FuncHarness h;
  std::vector<Value *> argv;
  for (const std::string &a : args) argv.push_back(DateArg(h, a));
  FunctionDef def{};
  def.pUserData = &gFakeVfs;
  FunctionContext ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.pFunc = &def;
  ctx.pOut = h.result();
  fn(&ctx, (int)argv.size(), argv.data());
  // Invalid dates must give a NULL result and not an SQL error, so the "NULL" rows rely on this
  // check too.
  EXPECT_EQ(0, ctx.isError);
  // Near day 2.45 million neighbouring doubles lie about 4.7e-10 apart, so ten decimals show an
  // error of a single step. Expected fractions such as .5 and .25 are exact in binary.
  if (brimla3_value_type(h.result()) == BRIMLA_FLOAT) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.10f", brimla3_value_double(h.result()));
    return buf;
  }
  return FuncResultString(h);
}

struct DateCase {
  ScalarFn fn;
  std::vector<std::string> args;
  std::string expected;  // "t:..." text, "NULL", or a real with 10 decimals
};

// Uses EXPECT, so a failing row does not stop the rows after it.
void RunDateTable(const std::vector<DateCase> &cases) {
  for (const DateCase &c : cases) {
    std::string args;
    // The quotes make leading and trailing blanks visible in the failure message; they matter in
    // rows such as "2000-01-01 ".
    for (const std::string &a : c.args) args += "'" + a + "' ";
    EXPECT_EQ(c.expected, CallDate(c.fn, c.args)) << args;
  }
}

const ScalarFn J = brimla3FuncJulianday;
const ScalarFn D = brimla3FuncDate;
const ScalarFn T = brimla3FuncTime;
const ScalarFn DT = brimla3FuncDatetime;
const ScalarFn SF = brimla3FuncStrftime;

// "+1 month" changes the month field first and normalizes afterwards: 2000-01-31 becomes February
// 31, which is March 2 in a leap year. Modifiers run from left to right: March 15 goes to March 1,
// April 1 and then March 31. 2000-01-01 is a Saturday, hence %w 6, and %W 00 because no Monday has
// come yet.
TEST(DateFunctions, DocumentedExamples) {
  RunDateTable({
      {J, {"2000-01-01"}, "2451544.5000000000"},
      {J, {"2000-01-01 12:00"}, "2451545.0000000000"},
      {D, {"#2451545.0"}, "t:2000-01-01"},
      {DT, {"#0"}, "t:-4713-11-24 12:00:00"},
      {DT, {"2008-02-08 06:47:57.9"}, "t:2008-02-08 06:47:57"},
      {SF, {"%f", "2008-02-08 06:47:57.9"}, "t:57.900"},
      {T, {"12:30"}, "t:12:30:00"},
      {T, {"24:00"}, "t:24:00:00"},
      {DT, {"2000-01-01 12:00+02:00"}, "t:2000-01-01 10:00:00"},
      {D, {"2000-01-31", "+1 month"}, "t:2000-03-02"},
      {D, {"2000-03-15", "start of month", "+1 month", "-1 day"}, "t:2000-03-31"},
      {DT, {"#1199772477", "unixepoch"}, "t:2008-01-08 06:07:57"},
      {DT, {"2008-01-08", "unixepoch"}, "NULL"},
      {D, {"2000-01-01", "weekday 0"}, "t:2000-01-02"},
      {D, {"2000-01-01", "weekday 7"}, "NULL"},
      {D, {"2000-01-01", "weekday 1.5"}, "NULL"},
      {SF, {"%j %W %w", "2000-01-01"}, "t:001 00 6"},
      {SF, {"%Q", "now"}, "NULL"},
      {SF, {"%"}, "NULL"},
      {SF, {"%s", "1970-01-02"}, "t:86400"},
  });
}

// A zone suffix is subtracted to reach UTC, so 12:00 at -01:30 reads 13:30. Fields need their full
// number of digits, and blanks are accepted after the value but not before it. The "NOW" row needs
// gFakeNow at its initial value.
TEST(DateFunctions, ParsingTimeValues) {
  RunDateTable({
      {DT, {"2000-01-01T12:34:56"}, "t:2000-01-01 12:34:56"},
      {DT, {"2000-01-01 T 12:34"}, "t:2000-01-01 12:34:00"},
      {D, {"2000-01-01 "}, "t:2000-01-01"},
      {D, {"-0100-03-01"}, "t:-100-03-01"},
      {DT, {"2000-01-01 12:00 -01:30 "}, "t:2000-01-01 13:30:00"},
      {T, {"12:30:15.25"}, "t:12:30:15"},
      {SF, {"%f", "12:30:15.25"}, "t:15.250"},
      {J, {"2451545"}, "2451545.0000000000"},  // a numeric text is a day number
      {J, {"2451545.25e0"}, "2451545.2500000000"},
      {D, {"NOW"}, "t:2008-02-08"},
      // Invalid forms.
      {D, {"2000-13-01"}, "NULL"},
      {D, {"2000-01-32"}, "NULL"},
      {D, {"2000-1-01"}, "NULL"},
      {D, {"2000-01-01 12"}, "NULL"},
      {D, {"2000-01-01x"}, "NULL"},
      {T, {"12:60"}, "NULL"},
      {T, {"25:00"}, "NULL"},
      {T, {"12:30:15."}, "NULL"},
      {T, {"12:30 +15:00"}, "NULL"},
      {T, {"12:30 +02:00 x"}, "NULL"},
      {D, {" 2000-01-01"}, "NULL"},
      {D, {"yesterday"}, "NULL"},
      {D, {"NULL"}, "NULL"},
      {D, {"2000-01-01", "NULL"}, "NULL"},
  });
}

TEST(DateFunctions, NowAndCurrentKeywords) {
  // Julian days begin at noon, so a fraction of .5 is midnight; adding 0.75 gives 2454505.25,
  // which is 18:00 on the same date.
  gFakeNow = 2454504.5 + 0.75;  // 2008-02-08 18:00:00
  RunDateTable({
      {D, {}, "t:2008-02-08"},
      {DT, {}, "t:2008-02-08 18:00:00"},
      {DT, {"now", "+6 hours"}, "t:2008-02-09 00:00:00"},
      {brimla3FuncCurrentDate, {}, "t:2008-02-08"},
      {brimla3FuncCurrentTime, {}, "t:18:00:00"},
      {brimla3FuncCurrentTimestamp, {}, "t:2008-02-08 18:00:00"},
      {J, {}, "2454505.2500000000"},
  });
  // The clock is shared by all tests, and the "NOW" row of ParsingTimeValues expects 2008-02-08
  // whatever order the tests run in.
  gFakeNow = 2454504.5;
}

// Month overflow depends on the target year: January 31 plus a month is March 3 in 2001 but March
// 2 in 2000. A fractional month counts as that part of 30 days, so +1.5 months from January 1
// gives February 1 plus 15 days. In the last row the zone first moves the value to February 1
// 01:00; adding the month before that would end on March 3.
TEST(DateFunctions, ArithmeticModifiers) {
  // "+1", 24 blanks and "day" make exactly 29 characters, so "junk" is cut off and the modifier
  // still means one day.
  std::string cut = "+1" + std::string(24, ' ') + "dayjunk";  // 29 characters count
  RunDateTable({
      {D, {"2001-01-31", "+1 month"}, "t:2001-03-03"},
      {D, {"2000-03-31", "-1 month"}, "t:2000-03-02"},
      {D, {"2000-12-15", "+1 month"}, "t:2001-01-15"},
      {D, {"2000-01-15", "-1 month"}, "t:1999-12-15"},
      {D, {"2000-01-15", "-13 months"}, "t:1998-12-15"},
      {D, {"2000-01-15", "+24 months"}, "t:2002-01-15"},
      {D, {"2000-01-01", "+1.5 months"}, "t:2000-02-16"},
      {D, {"2000-02-29", "+1 year"}, "t:2001-03-01"},
      {D, {"2000-02-29", "-4 years"}, "t:1996-02-29"},
      {DT, {"2000-01-01 23:00", "+2 hours"}, "t:2000-01-02 01:00:00"},
      {DT, {"2000-01-01", "+90 minutes"}, "t:2000-01-01 01:30:00"},
      {DT, {"2000-01-01", "-30 seconds"}, "t:1999-12-31 23:59:30"},
      {DT, {"2000-01-01", "+1.5 days"}, "t:2000-01-02 12:00:00"},
      {DT, {"2000-01-01", "+2   DAYS"}, "t:2000-01-03 00:00:00"},
      {DT, {"2000-01-01", "+ 2 days"}, "NULL"},  // no blank after the sign
      {DT, {"2000-01-01 00:00", "+12:30"}, "t:2000-01-01 12:30:00"},
      {DT, {"2000-01-01 00:00", "-01:15:30"}, "t:1999-12-31 22:44:30"},
      {DT, {"2000-01-01 00:00", "+01:00:00.5"}, "t:2000-01-01 01:00:00"},
      {D, {"2000-01-01", cut}, "t:2000-01-02"},
      {D, {"2000-01-01", "+1 fortnight"}, "NULL"},
      {D, {"2000-01-01", "+1 d"}, "NULL"},
      {D, {"2000-01-01", "+1"}, "NULL"},
      {D, {"2000-01-01", "+1 days and more"}, "NULL"},
      // A zone on the value is applied before a modifier works on the fields.
      {DT, {"2000-01-31 23:00-02:00", "+1 month"}, "t:2000-03-01 01:00:00"},
  });
}

// "weekday N" moves forward to the nearest such day, with 0 for Sunday, and stays put when the
// date already matches, keeping the time of day. "unixepoch" needs a numeric value, so a calendar
// text gives NULL. Half a second before 1969-12-31 prints as 23:59:59, since seconds are
// truncated.
TEST(DateFunctions, StartOfAndWeekday) {
  RunDateTable({
      {DT, {"2000-05-17 13:14:15", "start of day"}, "t:2000-05-17 00:00:00"},
      {DT, {"2000-05-17 13:14:15", "start of month"}, "t:2000-05-01 00:00:00"},
      {DT, {"2000-05-17 13:14:15", "Start Of Year"}, "t:2000-01-01 00:00:00"},
      {D, {"2000-05-17", "start of week"}, "NULL"},
      {D, {"2000-05-17", "start of"}, "NULL"},
      {D, {"2000-01-02", "weekday 0"}, "t:2000-01-02"},  // already a Sunday
      {D, {"2000-01-02", "weekday 6"}, "t:2000-01-08"},
      {D, {"2000-01-05", "weekday 1"}, "t:2000-01-10"},
      {DT, {"2000-01-05 10:20", "weekday 3"}, "t:2000-01-05 10:20:00"},
      {D, {"2000-01-01", "weekday -1"}, "NULL"},
      {D, {"2000-01-01", "weekday x"}, "NULL"},
      {D, {"2000-01-01", "weekday"}, "NULL"},
      {D, {"2000-01-01", "unixepoch"}, "NULL"},
      {D, {"#86400", "unixepoch"}, "t:1970-01-02"},
      {DT, {"#-86400.5", "unixepoch"}, "t:1969-12-30 23:59:59"},
      {D, {"2000-01-01", "bogus"}, "NULL"},
  });
}

// %S truncates while %s rounds: 06:47:57.9 prints 57, but its epoch value ends in 278 and not 277.
// %f stops at 59.999, so 59.9999 never shows as 60.000.
TEST(DateFunctions, StrftimeDirectives) {
  RunDateTable({
      {SF, {"%d %f %H %W %j %J %m %M %s %S %w %Y %%", "2008-02-08 06:47:57.9"},
       "t:08 57.900 06 05 039 2454504.783309028 02 47 1202453278 57 5 2008 %"},
      {SF, {"%W", "2000-01-03"}, "t:01"},  // the first Monday starts week 1
      {SF, {"%W %j", "2000-12-31"}, "t:52 366"},
      {SF, {"%f", "2000-01-01 00:00:59.9999"}, "t:59.999"},
      {SF, {"%s", "2040-01-01"}, "t:2208988800"},  // beyond 32 bits
      {SF, {"%Y", "#0"}, "t:-4713"},
      {SF, {"no directives"}, "t:no directives"},
      {SF, {"NULL", "2000-01-01"}, "NULL"},
      {SF, {"%Y", "NULL"}, "NULL"},
      {SF, {"%Y", "2000-01-01", "bogus"}, "NULL"},
      {SF, {"%Y%"}, "NULL"},
  });
  // A long result leaves the 100-byte buffer for the heap.
  std::string fmt, expected;
  // Sixty repeats of eight characters give 480 bytes. Noon is a whole Julian day, so %J prints it
  // without a decimal point.
  for (int i = 0; i < 60; i++) {
    fmt += "%J|";
    expected += "2451545|";
  }
  RunDateTable({{SF, {fmt, "2000-01-01 12:00"}, "t:" + expected}});
}

// Builds its own context instead of using CallDate, whose harness is gone on return, because
// h.tooBig() has to be asked after the call.
TEST(DateFunctions, StrftimeTooBig) {
  // The size is a worst-case estimate with one byte added to the 51 of the directive; 0 marks an
  // invalid format.
  EXPECT_EQ(1 + 51, brimla3DateStrftimeSize("%J"));
  EXPECT_EQ(0, brimla3DateStrftimeSize("%J%"));
  // 19,607,844 directives of 51 bytes each pass the limit.
  std::string fmt;
  fmt.reserve(2 * 19607844);
  // 19,607,844 times 51 is 1,000,000,044, while one directive fewer would give 999,999,993. The
  // real output would have nine digits per directive, about 176 MB, so it is the estimate that
  // triggers the refusal.
  for (int i = 0; i < 19607844; i++) fmt += "%s";
  FuncHarness h;
  FunctionDef def{};
  def.pUserData = &gFakeVfs;
  FunctionContext ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.pFunc = &def;
  ctx.pOut = h.result();
  Value *argv[] = {h.Text(fmt), h.Text("2000-01-01")};
  brimla3FuncStrftime(&ctx, 2, argv);
  EXPECT_TRUE(h.tooBig());
}

// Values too large for the calendar or for an integer field must give NULL instead of wrapping.
// Day 0 is noon of -4713-11-24, so day -0.25 is 06:00 on that date, and %s gives (-0.25 -
// 2440587.5) * 86400 = -210866781600.
TEST(DateFunctions, OutOfRangeGivesNull) {
  RunDateTable({
      {D, {"#1e300"}, "NULL"},
      {D, {"2000-01-01", "+1e300 days"}, "NULL"},
      {D, {"2000-01-01", "+3000000000 years"}, "NULL"},
      {D, {"2000-01-01", "+1e18 months"}, "NULL"},
      {SF, {"%s", "#-1e15"}, "NULL"},
      {T, {"#2000000001"}, "NULL"},
      {D, {"9999-12-31", "+1 day"}, "t:10000-01-01"},
      // Before the start of the Julian period the calendar stays proleptic
      // Gregorian and the time of day stays positive.
      {DT, {"#-1"}, "t:-4713-11-23 12:00:00"},
      {DT, {"#-0.25"}, "t:-4713-11-24 06:00:00"},
      {D, {"-0001-12-31", "+1 day"}, "t:0000-01-01"},
      {SF, {"%w %s", "#-0.25"}, "t:1 -210866781600"},
      {SF, {"%s", "1969-12-31 23:59:59.2"}, "t:-1"},  // rounded to the nearest second
  });
}

// Every calendar day of years -4800 to 9999 (proleptic Gregorian, year 0 =
// 1 BC) converts to consecutive Julian day numbers and back to the same
// fields.
TEST(DateComputation, CalendarRoundTrip) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  double prevJd = 0;
  bool first = true;
  int nBad = 0;
  // nBad is tested only between years, so the year that reaches five failures is still run to its
  // end.
  for (int y = -4800; y <= 9999 && nBad < 5; y++) {
    // Holds for year 0 and negative years too, since % gives 0 for exact multiples whatever the
    // sign.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    for (int m = 1; m <= 12; m++) {
      int nDay = kDays[m - 1] + (m == 2 && leap);
      for (int d = 1; d <= nDay; d++) {
        DateTime x{};
        x.year = y;
        x.month = m;
        x.day = d;
        x.validYMD = 1;
        brimla3DateComputeJD(&x);
        // Starts from zero and receives only the day number, so the fields compared below can't
        // have leaked over from x.
        DateTime back{};
        back.jd = x.jd;
        back.validJD = 1;
        brimla3DateComputeYMD(&back);
        // Comparing doubles exactly is sound here: midnights fall on day numbers ending in .5,
        // which a double holds without rounding.
        if (back.year != y || back.month != m || back.day != d ||
            (!first && x.jd != prevJd + 1.0)) {
          ADD_FAILURE() << y << "-" << m << "-" << d << " -> jd " << x.jd << " -> "
                        << back.year << "-" << back.month << "-" << back.day;
          nBad++;
        }
        prevJd = x.jd;
        first = false;
      }
    }
  }
}

TEST(DateComputation, PlainTextChain) {
  const char *const azMod[] = {"+1 month", "start of month", "-1 second"};
  DateTime x;
  // ASSERT, because x is read below and is only meaningful after success.
  ASSERT_EQ(0, brimla3DateFromText(nullptr, "2000-01-31 12:00", 3, azMod, &x));
  char zBuf[100];
  ASSERT_EQ(0, brimla3DateFormat(&x, DATE_FORMAT_DATETIME, zBuf));
  // January 31 12:00 becomes March 2 12:00, then March 1 00:00, and one second less is the last
  // second of February 29.
  EXPECT_STREQ("2000-02-29 23:59:59", zBuf);
  const char *const azBad[] = {"+1 month", nullptr};
  // A null modifier fails the whole call, even after a valid one.
  EXPECT_EQ(1, brimla3DateFromText(nullptr, "2000-01-31", 2, azBad, &x));
  EXPECT_EQ(1, brimla3DateFromText(nullptr, "junk", 0, nullptr, &x));
}

// Time zones are chosen through TZ; the OS layer's breakdown follows tzset.
class LocalTimeTest : public ::testing::Test {
 protected:
  // setenv alone isn't enough: tzset makes the C library read the new TZ value.
  void SetZone(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char *old = getenv("TZ");
    hadTz_ = old != nullptr;
    // Copied, because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    if (old) oldTz_ = old;
  }
  // Runs after a failed test as well, so a chosen zone doesn't reach later tests. An unset TZ and
  // an empty one mean different zones, which is why hadTz_ is kept apart from the string.
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(LocalTimeTest, FixedOffset) {
  // In a POSIX TZ string the offset is what must be added to local time to get UTC, so a minus
  // sign means east.
  SetZone("XXX-3");  // three hours east of UTC, no daylight saving
  RunDateTable({
      {DT, {"2005-06-01 12:00", "localtime"}, "t:2005-06-01 15:00:00"},
      {DT, {"2005-06-01 15:00", "utc"}, "t:2005-06-01 12:00:00"},
      {DT, {"2005-06-01 23:30", "localtime"}, "t:2005-06-02 02:30:00"},
      {DT, {"2005-06-01 12:00:30.7", "localtime"}, "t:2005-06-01 15:00:30"},
  });
}

TEST_F(LocalTimeTest, DaylightSavingAndFallbackRange) {
  // The string carries its own rules, daylight time from the second Sunday in March to the first
  // Sunday in November, so no zone database is needed. July 2037 still gets the four-hour offset,
  // while July 2050 falls back to five.
  SetZone("EST5EDT,M3.2.0,M11.1.0");
  RunDateTable({
      {DT, {"2005-07-01 12:00", "localtime"}, "t:2005-07-01 08:00:00"},  // EDT
      {DT, {"2005-01-01 12:00", "localtime"}, "t:2005-01-01 07:00:00"},  // EST
      {DT, {"2005-07-01 08:00", "utc"}, "t:2005-07-01 12:00:00"},
      {DT, {"2005-07-01 12:00", "localtime", "utc"}, "t:2005-07-01 12:00:00"},
      // Outside 1971-2037 the offset of 2000-01-01 00:00:00 (EST) is used,
      // even in summer.
      {DT, {"1950-07-01 12:00", "localtime"}, "t:1950-07-01 07:00:00"},
      {DT, {"2050-07-01 12:00", "localtime"}, "t:2050-07-01 07:00:00"},
      {DT, {"1970-12-31 12:00", "localtime"}, "t:1970-12-31 07:00:00"},
      {DT, {"2037-07-01 12:00", "localtime"}, "t:2037-07-01 08:00:00"},
  });
}

}  // namespace
