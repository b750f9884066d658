// Record encode/decode and Value comparison rates.
//
// Prints one line per operation with the rate in operations per second. A
// "typical row" has five columns: an integer id, a short name, a real, a
// small integer and a longer text.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "vm/record.h"
#include "vm/value.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the optimiser from dropping a computed result.
volatile int64_t g_sink;

template <typename Fn>
void report(const char *name, int64_t iterations, Fn fn) {
  fn(iterations / 10);  // warm up
  auto start = Clock::now();
  fn(iterations);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%-36s %12.0f ops/s  (%lld ops in %.3f s)\n", name, iterations / seconds,
              (long long)iterations, seconds);
}

void makeRow(Value *row) {
  for (int i = 0; i < 5; i++) brimla3ValueInit(&row[i], nullptr);
  brimla3ValueSetInt64(&row[0], 123456);
  brimla3ValueSetStr(&row[1], -1, "Ada Lovelace", BRIMLA_UTF8, BRIMLA_STATIC);
  brimla3ValueSetDouble(&row[2], 3.14159);
  brimla3ValueSetInt64(&row[3], 42);
  brimla3ValueSetStr(&row[4], -1, "analytical engine notes, volume 1", BRIMLA_UTF8,
                     BRIMLA_STATIC);
}

}  // namespace

int main() {
  Value row[5];
  makeRow(row);
  Value rec;
  brimla3ValueInit(&rec, nullptr);
  const int64_t n = 2000000;

  report("encode 5-column row", n, [&](int64_t count) {
    for (int64_t i = 0; i < count; i++) {
      brimla3ValueSetInt64(&row[0], i);
      brimla3VdbeRecordMake(nullptr, row, 5, nullptr, 4, BRIMLA_UTF8, &rec);
      g_sink = rec.n;
    }
  });

  // Keep one encoded record for the decoders (copied: rec is reused).
  brimla3ValueSetInt64(&row[0], 123456);
  brimla3VdbeRecordMake(nullptr, row, 5, nullptr, 4, BRIMLA_UTF8, &rec);
  uint8_t stored[128];
  int nStored = rec.n;
  std::memcpy(stored, rec.bytes, (size_t)nStored);

  Value out;
  brimla3ValueInit(&out, nullptr);
  report("decode all 5 columns (header walk)", n, [&](int64_t count) {
    uint32_t aType[5], aOffset[5];
    for (int64_t i = 0; i < count; i++) {
      uint32_t nHdr;
      brimla3VdbeRecordHeaderSize(stored, nStored, nStored, &nHdr);
      brimla3VdbeRecordParseHeader(stored, nHdr, nStored, 5, aType, aOffset);
      int64_t sum = 0;
      for (int k = 0; k < 5; k++) {
        brimla3VdbeSerialGet(stored + aOffset[k], aType[k], &out);
        sum += out.n;
      }
      g_sink = sum;
    }
  });

  report("decode one column (column 4)", n, [&](int64_t count) {
    for (int64_t i = 0; i < count; i++) {
      brimla3VdbeRecordColumn(stored, nStored, 4, BRIMLA_UTF8, &out);
      g_sink = out.n;
    }
  });

  // Value comparisons.
  Value a, b, t1, t2;
  brimla3ValueInit(&a, nullptr);
  brimla3ValueInit(&b, nullptr);
  brimla3ValueInit(&t1, nullptr);
  brimla3ValueInit(&t2, nullptr);
  brimla3ValueSetInt64(&a, 1000);
  brimla3ValueSetDouble(&b, 1000.5);
  brimla3ValueSetStr(&t1, -1, "analytical engine notes", BRIMLA_UTF8, BRIMLA_STATIC);
  brimla3ValueSetStr(&t2, -1, "analytical engine nodes", BRIMLA_UTF8, BRIMLA_STATIC);
  report("compare integer with real", n * 5, [&](int64_t count) {
    int64_t sum = 0;
    for (int64_t i = 0; i < count; i++) sum += brimla3ValueCompare(&a, &b, nullptr);
    g_sink = sum;
  });
  report("compare two texts (bytes)", n * 5, [&](int64_t count) {
    int64_t sum = 0;
    for (int64_t i = 0; i < count; i++) sum += brimla3ValueCompare(&t1, &t2, nullptr);
    g_sink = sum;
  });

  // Two 5-column keys that differ in the last column.
  uint8_t other[128];
  std::memcpy(other, stored, (size_t)nStored);
  other[nStored - 1] ^= 1;
  KeyInfo *pKeyInfo = brimla3KeyInfoAlloc(nullptr, 5);
  report("compare two 5-column records", n, [&](int64_t count) {
    int64_t sum = 0;
    for (int64_t i = 0; i < count; i++) {
      sum += brimla3VdbeRecordCompare(pKeyInfo, nStored, stored, nStored, other);
    }
    g_sink = sum;
  });

  brimla3_free(pKeyInfo);
  for (Value &v : row) brimla3ValueRelease(&v);
  brimla3ValueRelease(&rec);
  return 0;
}
