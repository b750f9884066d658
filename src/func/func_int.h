// Private records and helpers of the func module.
//
// The callbacks of every built-in function (named by the tables of
// func_tables.cpp) and the date-and-time computation, which is kept apart
// from its SQL wrappers so that it can be driven with plain texts.
#pragma once

#include <cstdint>
#include "brimla3.h"

struct Connection;

// ---- Callbacks of the registration tables -------------------------------

// func_core.cpp
void brimla3FuncMinMax(brimla3_context *, int, brimla3_value **);
void brimla3FuncTypeof(brimla3_context *, int, brimla3_value **);
void brimla3FuncLength(brimla3_context *, int, brimla3_value **);
void brimla3FuncSubstr(brimla3_context *, int, brimla3_value **);
void brimla3FuncAbs(brimla3_context *, int, brimla3_value **);
void brimla3FuncRound(brimla3_context *, int, brimla3_value **);
void brimla3FuncUpper(brimla3_context *, int, brimla3_value **);
void brimla3FuncLower(brimla3_context *, int, brimla3_value **);
void brimla3FuncIfnull(brimla3_context *, int, brimla3_value **);  // coalesce too
void brimla3FuncHex(brimla3_context *, int, brimla3_value **);
void brimla3FuncRandom(brimla3_context *, int, brimla3_value **);
void brimla3FuncRandomBlob(brimla3_context *, int, brimla3_value **);
void brimla3FuncNullif(brimla3_context *, int, brimla3_value **);
void brimla3FuncVersion(brimla3_context *, int, brimla3_value **);
void brimla3FuncQuote(brimla3_context *, int, brimla3_value **);
void brimla3FuncLastInsertRowid(brimla3_context *, int, brimla3_value **);
void brimla3FuncChanges(brimla3_context *, int, brimla3_value **);
void brimla3FuncTotalChanges(brimla3_context *, int, brimla3_value **);
void brimla3FuncReplace(brimla3_context *, int, brimla3_value **);
void brimla3FuncTrim(brimla3_context *, int, brimla3_value **);
void brimla3FuncZeroBlob(brimla3_context *, int, brimla3_value **);
void brimla3FuncLoadExtension(brimla3_context *, int, brimla3_value **);

// func_like.cpp: like(P, S [, E]) and glob(P, S); user data is a PatternInfo.
void brimla3FuncLike(brimla3_context *, int, brimla3_value **);

// func_agg.cpp
void brimla3AggSumStep(brimla3_context *, int, brimla3_value **);
void brimla3AggSumFinal(brimla3_context *);
void brimla3AggTotalFinal(brimla3_context *);
void brimla3AggAvgFinal(brimla3_context *);
void brimla3AggCountStep(brimla3_context *, int, brimla3_value **);
void brimla3AggCountFinal(brimla3_context *);
void brimla3AggMinMaxStep(brimla3_context *, int, brimla3_value **);
void brimla3AggMinMaxFinal(brimla3_context *);
void brimla3AggGroupConcatStep(brimla3_context *, int, brimla3_value **);
void brimla3AggGroupConcatFinal(brimla3_context *);

// date.cpp; user data is the connection's Vfs (null: the default Vfs).
void brimla3FuncJulianday(brimla3_context *, int, brimla3_value **);
void brimla3FuncDate(brimla3_context *, int, brimla3_value **);
void brimla3FuncTime(brimla3_context *, int, brimla3_value **);
void brimla3FuncDatetime(brimla3_context *, int, brimla3_value **);
void brimla3FuncStrftime(brimla3_context *, int, brimla3_value **);
void brimla3FuncCurrentTime(brimla3_context *, int, brimla3_value **);
void brimla3FuncCurrentTimestamp(brimla3_context *, int, brimla3_value **);
void brimla3FuncCurrentDate(brimla3_context *, int, brimla3_value **);

// ---- Date and time computation ------------------------------------------

// One moment, held as a Julian day number and/or broken-down fields; the
// valid* flags say which representations are current. Zero-filled at the
// start of every call.
struct DateTime {
  double jd;               // Julian day number; days start at noon
  int year, month, day;    // proleptic calendar date; negative years allowed
  int hour, minute;
  int tz;                  // time-zone offset in minutes, east positive
  double second;           // seconds with fraction
  uint8_t validYMD, validHMS, validJD, validTZ;
  uint8_t isError;         // a computation left the representable range
};

// Julian day numbers outside +-DATE_JD_LIMIT cannot be broken down with
// 32-bit arithmetic; computations that reach them mark the DateTime as an
// error, and the SQL functions answer NULL.
constexpr double DATE_JD_LIMIT = 2.0e9;

// Parses a time value (a date/time text, "now" in any case, or a number)
// into p, which must be zero-filled. "now" reads the clock of pVfs (null:
// the default Vfs). Returns 0 on success, 1 when the text is not a time value.
int brimla3DateParse(const char *z, DateTime *p, Vfs *pVfs);
// Applies one modifier (at most its first 29 characters, case-insensitive).
// Returns 0 on success, 1 when the modifier is not understood or fails.
int brimla3DateModify(const char *zMod, DateTime *p);

// Conversions between the representations; each does nothing when its
// target is already valid.
void brimla3DateComputeJD(DateTime *p);
void brimla3DateComputeYMD(DateTime *p);
void brimla3DateComputeHMS(DateTime *p);

// Days to add to the UTC moment p to get local time, through the OS layer's
// local-time breakdown. Moments outside 1971-2037 use the offset of
// 2000-01-01 00:00:00.
double brimla3DateLocalOffset(const DateTime *p);

// Formats p as "YYYY-MM-DD", "HH:MM:SS" or "YYYY-MM-DD HH:MM:SS" into
// zBuf (at least 100 bytes). Returns 0, or 1 when p is out of range.
enum { DATE_FORMAT_DATE = 1, DATE_FORMAT_TIME = 2, DATE_FORMAT_DATETIME = 3 };
int brimla3DateFormat(DateTime *p, int kind, char *zBuf);

// Size in bytes (terminator included) that strftime needs for zFmt, or 0
// when the format has an unknown directive.
int64_t brimla3DateStrftimeSize(const char *zFmt);
// Writes zFmt for p into zOut, which holds nOut bytes, nOut being at least
// brimla3DateStrftimeSize(zFmt). Returns 0, or 1 when p is out of range.
int brimla3DateStrftime(const char *zFmt, DateTime *p, char *zOut, int64_t nOut);

// Whole chain on plain texts: time value zTime (null: "now") and nMod
// modifiers. Returns 0 with p computed, or 1 when anything fails.
int brimla3DateFromText(Vfs *pVfs, const char *zTime, int nMod, const char *const *azMod,
                        DateTime *p);
