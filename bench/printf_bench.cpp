// Formatting speed: the shapes the engine formats most (an error message
// with a quoted name, a number rendered as text, generated SQL with %Q and a
// long %q text) plus varint encode/decode, each timed over a fixed count.
// Prints operations per second for each.

#include <chrono>
#include <cstdio>
#include <string>

#include "brimla3.h"
#include "util/printf.h"
#include "util/varint.h"

template <typename F>
static void benchRun(const char *zName, int nOps, F body) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < nOps; i++) body(i);
  std::chrono::duration<double> secs = std::chrono::steady_clock::now() - start;
  std::printf("%-28s %12.0f ops/s\n", zName, nOps / secs.count());
}

int main() {
  static size_t sink = 0;  // printed at the end so that no work is optimised away
  std::string longText(2000, 'x');
  for (size_t i = 0; i < longText.size(); i += 37) longText[i] = '\'';

  benchRun("error message %s %Q", 1000000, [](int i) {
    char *z = brimla3MPrintf(nullptr, "no such table: %s.%Q (%d)", "main", "t'1", i);
    sink += z[0];
    brimla3_free(z);
  });
  benchRun("real as text %!.15g", 1000000, [](int i) {
    char buf[32];
    brimla3_snprintf(sizeof buf, buf, "%!.15g", i * 0.37);
    sink += buf[0];
  });
  benchRun("integer as text %lld", 2000000, [](int i) {
    char buf[32];
    brimla3_snprintf(sizeof buf, buf, "%lld", (long long)i * 1000003);
    sink += buf[0];
  });
  benchRun("2000-byte %q", 100000, [&](int) {
    char *z = brimla3MPrintf(nullptr, "INSERT INTO t VALUES('%q')", longText.c_str());
    sink += z[0];
    brimla3_free(z);
  });
  benchRun("varint put+get", 10000000, [](int i) {
    unsigned char buf[9];
    uint64_t v = (uint64_t)i * 0x9E3779B97F4A7C15ULL >> (i & 63);
    int n = brimla3PutVarint(buf, v);
    uint64_t back;
    sink += (size_t)n + (size_t)brimla3GetVarint(buf, &back) + (size_t)back;
  });
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
