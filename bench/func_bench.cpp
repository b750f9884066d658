// Built-in function speed: LIKE and GLOB matching over short column-like
// texts (the shapes a WHERE clause runs once per row), one pathological
// pattern, and date/time parsing, modifiers and formatting. Each case is
// timed over a fixed count; prints operations per second.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "func/func.h"
#include "func/func_int.h"

// The body receives the loop index so that a case can vary its input. Its type is a template
// parameter, so the compiler can inline the lambda instead of calling it through a pointer.
template <typename F>
static void benchRun(const char *zName, int nOps, F body) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < nOps; i++) body(i);
  std::chrono::duration<double> secs = std::chrono::steady_clock::now() - start;
  std::printf("%-34s %12.0f ops/s\n", zName, nOps / secs.count());
}

int main() {
  // Being static, sink can also be used by the date lambdas below, which capture nothing.
  static size_t sink = 0;  // printed at the end so that no work is optimised away
  std::vector<std::string> rows;
  for (int i = 0; i < 1000; i++) {
    // 7919 shares no factor with 100000, so the 1000 numbers are all different and well spread: i
    // = 1 gives 7919 and i = 20 gives 58380.
    rows.push_back("customer-" + std::to_string(i * 7919 % 100000) + "@example.com");
  }
  auto match = [&](const char *zPattern, const PatternInfo *pInfo, int i) {
    const std::string &s = rows[i % rows.size()];
    sink += brimla3PatternCompareN((const uint8_t *)zPattern, (int)strlen(zPattern),
                                   (const uint8_t *)s.data(), (int)s.size(), pInfo, 0);
  };
  benchRun("LIKE 'customer-1%'", 5000000,
           [&](int i) { match("customer-1%", &brimla3LikeInfoNorm, i); });
  benchRun("LIKE '%example%'", 2000000, [&](int i) { match("%EXAMPLE%", &brimla3LikeInfoNorm, i); });
  // A match needs a 7 as the last digit but one. "customer-31676@" fits, while in "customer-7919@"
  // the 7 is followed by three digits, so the matcher must give up that start and look on.
  benchRun("LIKE '%7_@%.com'", 2000000, [&](int i) { match("%7_@%.com", &brimla3LikeInfoNorm, i); });
  benchRun("GLOB '*[0-4]@*'", 2000000, [&](int i) { match("*[0-4]@*", &brimla3GlobInfo, i); });

  std::string hard;
  // Twenty wildcards followed by a letter the text lacks: the match must fail, and a matcher that
  // retried all splits of the 200 letters would take explosive time. Hence only 2000 runs.
  for (int i = 0; i < 20; i++) hard += "%a";
  hard += "b";
  std::string aaaa(200, 'a');
  benchRun("LIKE '%a%a...%b' on 200 x 'a'", 2000, [&](int) {
    sink += brimla3PatternCompare((const uint8_t *)hard.c_str(), (const uint8_t *)aaaa.c_str(),
                                  &brimla3LikeInfoNorm, 0);
  });

  benchRun("datetime(text)", 1000000, [](int i) {
    DateTime x;
    char zBuf[100];
    const char *zTime = (i & 1) ? "2008-02-08 06:47:57.9" : "2000-01-01T12:00:00+02:00";
    if (brimla3DateFromText(nullptr, zTime, 0, nullptr, &x) == 0 &&
        brimla3DateFormat(&x, DATE_FORMAT_DATETIME, zBuf) == 0) {
      sink += zBuf[3];
    }
  });
  benchRun("date(text, 3 modifiers)", 1000000, [](int) {
    // Taken in order, these lead from 2000-03-15 to 2000-03-01, then 2000-04-01, then 2000-03-31.
    // The count 3 passed below must agree with this array.
    static const char *const azMod[] = {"start of month", "+1 month", "-1 day"};
    DateTime x;
    char zBuf[100];
    if (brimla3DateFromText(nullptr, "2000-03-15", 3, azMod, &x) == 0 &&
        brimla3DateFormat(&x, DATE_FORMAT_DATE, zBuf) == 0) {
      sink += zBuf[9];
    }
  });
  benchRun("strftime('%Y-%m-%d %H:%M:%f %j')", 1000000, [](int) {
    DateTime x;
    char zBuf[100];
    const char *zFmt = "%Y-%m-%d %H:%M:%f %j";
    // The size argument is computed from the format, not from zBuf, so a longer format may need a
    // larger buffer.
    if (brimla3DateFromText(nullptr, "2008-02-08 06:47:57.9", 0, nullptr, &x) == 0 &&
        brimla3DateStrftime(zFmt, &x, zBuf, brimla3DateStrftimeSize(zFmt)) == 0) {
      sink += zBuf[5];
    }
  });
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
