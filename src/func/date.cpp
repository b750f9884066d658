// Date and time: parsing time values, modifiers, conversions between the
// Julian day number and calendar fields, formatting and strftime, and the
// eight SQL functions built on them (julianday, date, time, datetime,
// strftime, current_time, current_timestamp, current_date).
//
// Every computation works on one DateTime. The Julian day number `jd` and the
// broken-down fields are converted into each other on demand; the valid*
// flags record which are current. Fields that were parsed are printed as
// they are (time('24:00') shows 24:00:00) until a modifier or a time zone
// forces a round trip through `jd`.
//
// Any failure gives a NULL result; only an oversized strftime output (too
// big) and an allocation failure (no memory) are errors.
#include <cmath>
#include <cstring>
#include <ctime>

#include "func/func_int.h"
#include "os/os.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "vm/value.h"

// Seconds to days: the double nearest to 1/86400.
static constexpr double kDateSecondsToDays = 1.0 / 86400.0;
static constexpr double kDateUnixEpochJD = 2440587.5;  // 1970-01-01 00:00 UTC

// Truncation toward zero for the values the conversions handle (guarded by
// DATE_JD_LIMIT, so they fit).
static inline int64_t dateTrunc(double x) { return (int64_t)x; }

// The calendar conversions round down. For the non-negative quantities of
// dates after the start of the Julian period this is the truncation of the
// textbook recipe; rounding down keeps negative quantities (the century
// count before 400-03-01, years before 1 BC, moments before -4713-11-24)
// on the same proleptic Gregorian calendar instead of skewing them a day.
static inline int64_t dateFloor(double x) { return (int64_t)std::floor(x); }
static inline int64_t dateFloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Non-negative remainder: the weekday computations must not go negative for
// moments before the start of the Julian period.
static inline int dateMod7(int64_t x) {
  int r = (int)(x % 7);
  return r < 0 ? r + 7 : r;
}

static inline bool dateJDInRange(double jd) {
  return jd >= -DATE_JD_LIMIT && jd <= DATE_JD_LIMIT;
}

// ---- Reading digits --------------------------------------------------------

// One group of digits: exactly nDigit decimal digits, a value within
// [minVal, maxVal], then the separator nextC (0: none).
struct DateDigitGroup {
  int nDigit;
  int minVal;
  int maxVal;
  char nextC;
};

// Reads the groups in order from z; answers how many were read before the
// first failure and stores their values in aVal.
static int dateGetDigits(const char *z, const DateDigitGroup *aGroup, int nGroup, int *aVal) {
  int cnt = 0;
  for (int g = 0; g < nGroup; g++) {
    int val = 0;
    for (int k = 0; k < aGroup[g].nDigit; k++) {
      if (!brimla3Isdigit((unsigned char)*z)) return cnt;
      val = val * 10 + (*z - '0');
      z++;
    }
    if (val < aGroup[g].minVal || val > aGroup[g].maxVal) return cnt;
    if (aGroup[g].nextC) {
      if (*z != aGroup[g].nextC) return cnt;
      z++;
    }
    aVal[g] = val;
    cnt++;
  }
  return cnt;
}

// ---- Parsing a time value ------------------------------------------------

// Optional time zone "[+-]HH:MM" surrounded by blanks, then the end of the
// text. Returns 0 on success.
static int dateParseTimezone(const char *z, DateTime *p) {
  p->tz = 0;
  while (brimla3Isspace((unsigned char)*z)) z++;
  if (*z == 0) return 0;
  int sgn;
  if (*z == '-') {
    sgn = -1;
  } else if (*z == '+') {
    sgn = 1;
  } else {
    return 1;
  }
  z++;
  static constexpr DateDigitGroup kZone[] = {{2, 0, 14, ':'}, {2, 0, 59, 0}};
  int aVal[2];
  if (dateGetDigits(z, kZone, 2, aVal) != 2) return 1;
  z += 5;
  p->tz = sgn * (aVal[0] * 60 + aVal[1]);
  while (brimla3Isspace((unsigned char)*z)) z++;
  return *z != 0;
}

// "HH:MM[:SS[.fraction]] [zone]". Returns 0 on success.
static int dateParseHms(const char *z, DateTime *p) {
  static constexpr DateDigitGroup kHm[] = {{2, 0, 24, ':'}, {2, 0, 59, 0}};
  static constexpr DateDigitGroup kSec[] = {{2, 0, 59, 0}};
  int aVal[2];
  if (dateGetDigits(z, kHm, 2, aVal) != 2) return 1;
  z += 5;
  double s = 0.0;
  if (*z == ':') {
    z++;
    int sec;
    if (dateGetDigits(z, kSec, 1, &sec) != 1) return 1;
    z += 2;
    s = sec;
    if (*z == '.' && brimla3Isdigit((unsigned char)z[1])) {
      double frac = 0.0;
      double scale = 1.0;
      z++;
      while (brimla3Isdigit((unsigned char)*z)) {
        frac = frac * 10.0 + (*z - '0');
        scale *= 10.0;
        z++;
      }
      s += frac / scale;
    }
  }
  p->validJD = 0;
  p->validHMS = 1;
  p->hour = aVal[0];
  p->minute = aVal[1];
  p->second = s;
  if (dateParseTimezone(z, p)) return 1;
  p->validTZ = p->tz != 0;
  return 0;
}

// "[-]YYYY-MM-DD" optionally followed by blanks or "T" and a time.
// Returns 0 on success.
static int dateParseYmd(const char *z, DateTime *p) {
  static constexpr DateDigitGroup kYmd[] = {{4, 0, 9999, '-'}, {2, 1, 12, '-'}, {2, 1, 31, 0}};
  int neg = 0;
  if (*z == '-') {
    z++;
    neg = 1;
  }
  int aVal[3];
  if (dateGetDigits(z, kYmd, 3, aVal) != 3) return 1;
  z += 10;
  while (brimla3Isspace((unsigned char)*z) || *z == 'T') z++;
  if (dateParseHms(z, p) == 0) {
    // The time part is in p.
  } else if (*z != 0) {
    return 1;
  } else {
    p->validHMS = 0;
  }
  p->validJD = 0;
  p->validYMD = 1;
  p->year = neg ? -aVal[0] : aVal[0];
  p->month = aVal[1];
  p->day = aVal[2];
  if (p->validTZ) brimla3DateComputeJD(p);
  return 0;
}

static Vfs *dateVfs(Vfs *pVfs) { return pVfs ? pVfs : brimla3_vfs_find(nullptr); }

// The current moment from the clock of pVfs.
static int dateSetNow(DateTime *p, Vfs *pVfs) {
  pVfs = dateVfs(pVfs);
  if (!pVfs) return 1;
  double jd = 0.0;
  if (brimla3OsCurrentTime(pVfs, &jd) != BRIMLA_OK) return 1;
  p->jd = jd;
  p->validJD = 1;
  return 0;
}

int brimla3DateParse(const char *z, DateTime *p, Vfs *pVfs) {
  if (dateParseYmd(z, p) == 0) return 0;
  // A failed date parse may have left a time part behind: start afresh.
  memset(p, 0, sizeof *p);
  if (dateParseHms(z, p) == 0) return 0;
  memset(p, 0, sizeof *p);
  if (brimla3StrICmp(z, "now") == 0) return dateSetNow(p, pVfs);
  if (brimla3IsNumber(z, nullptr, BRIMLA_UTF8)) {
    double r = 0.0;
    brimla3AtoF(z, &r);
    p->jd = r;
    p->validJD = 1;
    return 0;
  }
  return 1;
}

// ---- Conversions -------------------------------------------------------------

void brimla3DateComputeJD(DateTime *p) {
  if (p->validJD) return;
  int64_t Y, M, D;
  if (p->validYMD) {
    Y = p->year;
    M = p->month;
    D = p->day;
  } else {
    Y = 2000;
    M = 1;
    D = 1;
  }
  if (M <= 2) {
    Y--;
    M += 12;
  }
  int64_t A = dateFloorDiv(Y, 100);
  int64_t B = 2 - A + dateFloorDiv(A, 4);
  int64_t X1 = dateFloor(365.25 * (double)(Y + 4716));
  int64_t X2 = dateFloor(30.6001 * (double)(M + 1));
  p->jd = (double)(X1 + X2 + D + B) - 1524.5;
  p->validJD = 1;
  if (p->validHMS) {
    p->jd += (p->hour * 3600.0 + p->minute * 60.0 + p->second) * kDateSecondsToDays;
    if (p->validTZ) {
      p->jd -= p->tz * 60.0 * kDateSecondsToDays;
      p->validYMD = 0;
      p->validHMS = 0;
      p->validTZ = 0;
    }
  }
  if (!dateJDInRange(p->jd)) p->isError = 1;
}

void brimla3DateComputeYMD(DateTime *p) {
  if (p->validYMD) return;
  if (!p->validJD) {
    p->year = 2000;
    p->month = 1;
    p->day = 1;
  } else {
    if (!dateJDInRange(p->jd)) {
      p->isError = 1;
      return;
    }
    // True divisions, not multiplications by rounded reciprocals: at
    // quotients that are exactly whole (Z - 1867216.25 = 63 x 36524.25 on
    // 6700-03-01) the reciprocal lands just below the integer and the date
    // comes out as a day that does not exist (6700-02-29).
    int64_t Z = dateFloor(p->jd + 0.5);
    int64_t alpha = dateFloor(((double)Z - 1867216.25) / 36524.25);
    int64_t A = Z + 1 + alpha - dateFloorDiv(alpha, 4);
    int64_t B = A + 1524;
    int64_t C = dateFloor(((double)B - 122.1) / 365.25);
    int64_t D = dateFloor(365.25 * (double)C);
    int64_t E = dateFloor((double)(B - D) / 30.6001);
    int64_t X1 = dateFloor(30.6001 * (double)E);
    p->day = (int)(B - D - X1);
    p->month = (int)(E < 14 ? E - 1 : E - 13);
    p->year = (int)(p->month > 2 ? C - 4716 : C - 4715);
  }
  p->validYMD = 1;
}

void brimla3DateComputeHMS(DateTime *p) {
  if (p->validHMS) return;
  brimla3DateComputeJD(p);
  if (!dateJDInRange(p->jd)) {
    p->isError = 1;
    return;
  }
  double x = p->jd + 0.5;
  double frac = x - (double)dateFloor(x);
  int64_t ms = dateTrunc(frac * 86400000.0 + 0.5);
  double t = (double)ms * 0.001;
  int64_t s = dateTrunc(t);
  p->hour = (int)(s / 3600);
  p->minute = (int)((s % 3600) / 60);
  p->second = (double)(s % 60) + (t - (double)s);
  p->validHMS = 1;
}

static void dateComputeYMDHMS(DateTime *p) {
  brimla3DateComputeYMD(p);
  brimla3DateComputeHMS(p);
}

// After a change of `jd` the fields are stale.
static void dateClearYMDHMSTZ(DateTime *p) {
  p->validYMD = 0;
  p->validHMS = 0;
  p->validTZ = 0;
}

// ---- Local time ----------------------------------------------------------------

double brimla3DateLocalOffset(const DateTime *p) {
  DateTime x = *p;
  dateComputeYMDHMS(&x);
  if (x.isError) return 0.0;
  if (x.year < 1971 || x.year > 2037) {
    x.year = 2000;
    x.month = 1;
    x.day = 1;
    x.hour = 0;
    x.minute = 0;
    x.second = 0.0;
  } else {
    x.second = (double)dateTrunc(x.second + 0.5);
  }
  x.tz = 0;
  x.validJD = 0;
  brimla3DateComputeJD(&x);
  int64_t t = dateFloor((x.jd - kDateUnixEpochJD) * 86400.0 + 0.5);
  struct tm sLocal;
  memset(&sLocal, 0, sizeof sLocal);
  if (brimla3OsLocalTime(t, &sLocal) != BRIMLA_OK) return 0.0;
  DateTime y;
  memset(&y, 0, sizeof y);
  y.year = sLocal.tm_year + 1900;
  y.month = sLocal.tm_mon + 1;
  y.day = sLocal.tm_mday;
  y.hour = sLocal.tm_hour;
  y.minute = sLocal.tm_min;
  y.second = sLocal.tm_sec;
  y.validYMD = 1;
  y.validHMS = 1;
  brimla3DateComputeJD(&y);
  return y.jd - x.jd;
}

// ---- Modifiers -------------------------------------------------------------------

// The longest prefix of a modifier that is interpreted.
static constexpr int kDateModifierMax = 29;

// "+N unit", "-N unit", "N unit" and "[+-]HH:MM[:SS[.F]]".
static int dateModifyNumeric(char *z, DateTime *p) {
  double r = 0.0;
  int n = brimla3AtoF(z, &r);
  if (z[n] == ':') {
    // A time offset: the time of day of the text, as a fraction of a day.
    const char *z2 = z;
    if (!brimla3Isdigit((unsigned char)*z2)) z2++;
    DateTime tx;
    memset(&tx, 0, sizeof tx);
    if (dateParseHms(z2, &tx)) return 1;
    brimla3DateComputeJD(&tx);
    tx.jd -= 0.5;
    double day = (double)dateTrunc(tx.jd);
    tx.jd -= day;
    if (z[0] == '-') tx.jd = -tx.jd;
    brimla3DateComputeJD(p);
    dateClearYMDHMSTZ(p);
    p->jd += tx.jd;
    return 0;
  }
  z += n;
  while (brimla3Isspace((unsigned char)*z)) z++;
  n = (int)strlen(z);
  if (n > 10 || n < 3) return 1;
  if (z[n - 1] == 's') {
    z[n - 1] = 0;
    n--;
  }
  if (!std::isfinite(r)) return 1;
  brimla3DateComputeJD(p);
  int rc = 0;
  if (strcmp(z, "day") == 0) {
    p->jd += r;
  } else if (strcmp(z, "hour") == 0) {
    p->jd += r * (1.0 / 24.0);
  } else if (strcmp(z, "minute") == 0) {
    p->jd += r * (1.0 / 1440.0);
  } else if (strcmp(z, "second") == 0) {
    p->jd += r * kDateSecondsToDays;
  } else if (strcmp(z, "month") == 0) {
    dateComputeYMDHMS(p);
    double m = p->month + r;
    if (p->isError || !(m > -2.0e9 && m < 2.0e9)) return 1;
    int64_t month = dateTrunc(m);
    int64_t x = month > 0 ? (month - 1) / 12 : (month - 12) / 12;
    int64_t year = p->year + x;
    if (year < -2000000000 || year > 2000000000) return 1;
    p->year = (int)year;
    p->month = (int)(month - x * 12);
    p->validJD = 0;
    brimla3DateComputeJD(p);
    int64_t whole = dateTrunc(r);
    if ((double)whole != r) p->jd += (r - (double)whole) * 30.0;
  } else if (strcmp(z, "year") == 0) {
    dateComputeYMDHMS(p);
    double y = p->year + r;
    if (p->isError || !(y > -2.0e9 && y < 2.0e9)) return 1;
    p->year = (int)dateTrunc(y);
    p->validJD = 0;
    brimla3DateComputeJD(p);
  } else {
    rc = 1;
  }
  dateClearYMDHMSTZ(p);
  return rc;
}

int brimla3DateModify(const char *zMod, DateTime *p) {
  char z[kDateModifierMax + 1];
  int n;
  for (n = 0; n < kDateModifierMax && zMod[n]; n++) {
    z[n] = (char)brimla3Tolower((unsigned char)zMod[n]);
  }
  z[n] = 0;
  int rc = 1;
  switch (z[0]) {
    case 'l':
      if (strcmp(z, "localtime") == 0) {
        brimla3DateComputeJD(p);
        p->jd += brimla3DateLocalOffset(p);
        dateClearYMDHMSTZ(p);
        rc = 0;
      }
      break;
    case 'u':
      if (strcmp(z, "unixepoch") == 0 && p->validJD) {
        p->jd = p->jd * kDateSecondsToDays + kDateUnixEpochJD;
        dateClearYMDHMSTZ(p);
        rc = 0;
      } else if (strcmp(z, "utc") == 0) {
        brimla3DateComputeJD(p);
        double c1 = brimla3DateLocalOffset(p);
        p->jd -= c1;
        dateClearYMDHMSTZ(p);
        p->jd += c1 - brimla3DateLocalOffset(p);
        rc = 0;
      }
      break;
    case 'w':
      if (strncmp(z, "weekday ", 8) == 0) {
        double r = 0.0;
        if (brimla3AtoF(&z[8], &r) > 0 && r >= 0.0 && r < 7.0 && (double)(int)r == r) {
          int wd = (int)r;
          dateComputeYMDHMS(p);
          p->validTZ = 0;
          p->validJD = 0;
          brimla3DateComputeJD(p);
          if (p->isError) break;
          int Z = dateMod7(dateFloor(p->jd + 1.5));
          if (Z > wd) Z -= 7;
          p->jd += wd - Z;
          dateClearYMDHMSTZ(p);
          rc = 0;
        }
      }
      break;
    case 's':
      if (strncmp(z, "start of ", 9) == 0) {
        const char *zUnit = &z[9];
        brimla3DateComputeYMD(p);
        p->validHMS = 1;
        p->hour = 0;
        p->minute = 0;
        p->second = 0.0;
        p->validTZ = 0;
        p->validJD = 0;
        if (strcmp(zUnit, "month") == 0) {
          p->day = 1;
          rc = 0;
        } else if (strcmp(zUnit, "year") == 0) {
          p->month = 1;
          p->day = 1;
          rc = 0;
        } else if (strcmp(zUnit, "day") == 0) {
          rc = 0;
        }
      }
      break;
    case '+':
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      rc = dateModifyNumeric(z, p);
      break;
    default:
      break;
  }
  if (p->isError) rc = 1;
  return rc;
}

int brimla3DateFromText(Vfs *pVfs, const char *zTime, int nMod, const char *const *azMod,
                        DateTime *p) {
  memset(p, 0, sizeof *p);
  if (brimla3DateParse(zTime ? zTime : "now", p, pVfs)) return 1;
  for (int i = 0; i < nMod; i++) {
    if (!azMod[i] || brimla3DateModify(azMod[i], p)) return 1;
  }
  return p->isError;
}

// ---- Formatting ------------------------------------------------------------------

int brimla3DateFormat(DateTime *p, int kind, char *zBuf) {
  if (kind & DATE_FORMAT_DATE) brimla3DateComputeYMD(p);
  if (kind & DATE_FORMAT_TIME) brimla3DateComputeHMS(p);
  if (p->isError) return 1;
  int s = (int)p->second;
  switch (kind) {
    case DATE_FORMAT_DATE:
      brimla3_snprintf(100, zBuf, "%04d-%02d-%02d", p->year, p->month, p->day);
      break;
    case DATE_FORMAT_TIME:
      brimla3_snprintf(100, zBuf, "%02d:%02d:%02d", p->hour, p->minute, s);
      break;
    default:
      brimla3_snprintf(100, zBuf, "%04d-%02d-%02d %02d:%02d:%02d", p->year, p->month, p->day,
                       p->hour, p->minute, s);
      break;
  }
  return 0;
}

int64_t brimla3DateStrftimeSize(const char *zFmt) {
  int64_t n = 1;
  for (int i = 0; zFmt[i]; i++, n++) {
    if (zFmt[i] != '%') continue;
    i++;
    switch (zFmt[i]) {
      case 'd': case 'H': case 'm': case 'M': case 'S': case 'W':
        n++;
        break;
      case 'w': case '%':
        break;
      case 'f': case 'Y':
        n += 8;
        break;
      case 'j':
        n += 3;
        break;
      case 's': case 'J':
        n += 50;
        break;
      default:
        return 0;  // unknown directive, or a '%' ending the format
    }
  }
  return n;
}

// Days since January 1 of the same year, at the same time of day.
static int dateDayOfYear(const DateTime *p) {
  DateTime y = *p;
  y.validJD = 0;
  y.month = 1;
  y.day = 1;
  brimla3DateComputeJD(&y);
  return (int)dateFloor(p->jd - y.jd + 0.5);
}

int brimla3DateStrftime(const char *zFmt, DateTime *p, char *zOut, int64_t nOut) {
  brimla3DateComputeJD(p);
  dateComputeYMDHMS(p);
  if (p->isError) return 1;
  int64_t j = 0;
  for (int i = 0; zFmt[i] && j < nOut - 1; i++) {
    if (zFmt[i] != '%') {
      zOut[j++] = zFmt[i];
      continue;
    }
    i++;
    // Every directive is written into the space left; the size pass left
    // room for the widest form of each, so nothing is cut for valid input.
    int room = (int)(nOut - j > 100 ? 100 : nOut - j);
    char *z = &zOut[j];
    switch (zFmt[i]) {
      case 'd':
        brimla3_snprintf(room, z, "%02d", p->day);
        break;
      case 'f': {
        double s = p->second;
        if (s > 59.999) s = 59.999;
        brimla3_snprintf(room, z, "%06.3f", s);
        break;
      }
      case 'H':
        brimla3_snprintf(room, z, "%02d", p->hour);
        break;
      case 'W': {
        int nDay = dateDayOfYear(p);
        int wd = dateMod7(dateFloor(p->jd + 0.5));  // 0 = Monday
        brimla3_snprintf(room, z, "%02d", (nDay + 7 - wd) / 7);
        break;
      }
      case 'j':
        brimla3_snprintf(room, z, "%03d", dateDayOfYear(p) + 1);
        break;
      case 'J':
        brimla3_snprintf(room, z, "%.16g", p->jd);
        break;
      case 'm':
        brimla3_snprintf(room, z, "%02d", p->month);
        break;
      case 'M':
        brimla3_snprintf(room, z, "%02d", p->minute);
        break;
      case 's': {
        // 64 bits: the seconds of moments after 2038 do not fit in an int.
        long long t = (long long)dateFloor((p->jd - kDateUnixEpochJD) * 86400.0 + 0.5);
        brimla3_snprintf(room, z, "%lld", t);
        break;
      }
      case 'S':
        brimla3_snprintf(room, z, "%02d", (int)p->second);
        break;
      case 'w':
        brimla3_snprintf(room, z, "%d", dateMod7(dateFloor(p->jd + 1.5)));
        break;
      case 'Y':
        brimla3_snprintf(room, z, "%04d", p->year);
        break;
      default:  // '%' (the size pass rejected every other character)
        z[0] = '%';
        z[1] = 0;
        break;
    }
    j += (int64_t)strlen(z);
  }
  zOut[j] = 0;
  return 0;
}

// ---- The SQL functions --------------------------------------------------------------

// Parses the time value argv[0] (none: "now") and applies the modifiers
// argv[1..]. Returns 0 on success.
static int dateFromArgs(brimla3_context *ctx, int argc, brimla3_value **argv, DateTime *p) {
  Vfs *pVfs = (Vfs *)brimla3_user_data(ctx);
  memset(p, 0, sizeof *p);
  if (argc == 0) {
    if (brimla3DateParse("now", p, pVfs)) return 1;
  } else {
    int type = brimla3_value_type(argv[0]);
    if (type == BRIMLA_NULL) return 1;
    if (type == BRIMLA_INTEGER || type == BRIMLA_FLOAT) {
      // A number is a Julian day number; read it directly so that no digits
      // are lost to its text form.
      p->jd = brimla3_value_double(argv[0]);
      p->validJD = 1;
    } else {
      const char *z = (const char *)brimla3_value_text(argv[0]);
      if (!z || brimla3DateParse(z, p, pVfs)) return 1;
    }
  }
  for (int i = 1; i < argc; i++) {
    const char *zMod = (const char *)brimla3_value_text(argv[i]);
    if (!zMod || brimla3DateModify(zMod, p)) return 1;
  }
  return p->isError;
}

void brimla3FuncJulianday(brimla3_context *ctx, int argc, brimla3_value **argv) {
  DateTime x;
  if (dateFromArgs(ctx, argc, argv, &x)) return;
  brimla3DateComputeJD(&x);
  if (x.isError) return;
  brimla3_result_double(ctx, x.jd);
}

static void dateFormatFunc(brimla3_context *ctx, int argc, brimla3_value **argv, int kind) {
  DateTime x;
  if (dateFromArgs(ctx, argc, argv, &x)) return;
  char zBuf[100];
  if (brimla3DateFormat(&x, kind, zBuf)) return;
  brimla3_result_text(ctx, zBuf, -1, BRIMLA_TRANSIENT);
}

void brimla3FuncDate(brimla3_context *ctx, int argc, brimla3_value **argv) {
  dateFormatFunc(ctx, argc, argv, DATE_FORMAT_DATE);
}

void brimla3FuncTime(brimla3_context *ctx, int argc, brimla3_value **argv) {
  dateFormatFunc(ctx, argc, argv, DATE_FORMAT_TIME);
}

void brimla3FuncDatetime(brimla3_context *ctx, int argc, brimla3_value **argv) {
  dateFormatFunc(ctx, argc, argv, DATE_FORMAT_DATETIME);
}

void brimla3FuncStrftime(brimla3_context *ctx, int argc, brimla3_value **argv) {
  if (argc < 1) return;
  const char *zFmt = (const char *)brimla3_value_text(argv[0]);
  if (!zFmt) return;
  DateTime x;
  if (dateFromArgs(ctx, argc - 1, argv + 1, &x)) return;
  int64_t n = brimla3DateStrftimeSize(zFmt);
  if (n == 0) return;
  char zBuf[100];
  char *z;
  if (n < (int64_t)sizeof zBuf) {
    z = zBuf;
  } else if (n > MAX_LENGTH) {
    brimla3_result_error_toobig(ctx);
    return;
  } else {
    z = (char *)brimla3_malloc((int)n);
    if (!z) {
      brimla3_result_error_nomem(ctx);
      return;
    }
  }
  if (brimla3DateStrftime(zFmt, &x, z, n)) {
    if (z != zBuf) brimla3_free(z);
    return;
  }
  if (z == zBuf) {
    brimla3_result_text(ctx, z, -1, BRIMLA_TRANSIENT);
  } else {
    brimla3_result_text(ctx, z, -1, brimla3_free);
  }
}

void brimla3FuncCurrentTime(brimla3_context *ctx, int, brimla3_value **) {
  brimla3FuncTime(ctx, 0, nullptr);
}

void brimla3FuncCurrentTimestamp(brimla3_context *ctx, int, brimla3_value **) {
  brimla3FuncDatetime(ctx, 0, nullptr);
}

void brimla3FuncCurrentDate(brimla3_context *ctx, int, brimla3_value **) {
  brimla3FuncDate(ctx, 0, nullptr);
}
