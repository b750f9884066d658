// B-tree throughput: sequential and random inserts of small rows, point
// lookups with every page cached and with a small cache, and full scans,
// each next to std::map doing the same in the same run. Prints operations per second.
//
//   bench_btree_bench [rows]     (default 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "btree/btree.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(const char *what, long n, double s) {
  printf("%-34s %12.0f ops/s  (%ld ops, %.3f s)\n", what, n / s, n, s);
}

void check(int rc, const char *what) {
  if (rc != BRIMLA_OK) {
    fprintf(stderr, "%s failed: %d\n", what, rc);
    exit(1);
  }
}

// Owns one B-tree in a temporary file. The constructor leaves a write transaction open with the
// table already created, so main can open a write cursor at once. Both blocks in main close their
// cursor before the Tree leaves scope, so the commit and close in the destructor come after it.
struct Tree {
  Btree *p = nullptr;
  int iTable = 0;
  std::string path;
  explicit Tree(const char *tag) {
    char tmpl[] = "/tmp/brimla-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    // The tag goes after the name mkstemp made unique, giving for example
    // "/tmp/brimla-bench-ab12CD.seq". The placeholder itself is deleted, and btree_open creates
    // the tagged file.
    path = std::string(tmpl) + tag;
    unlink(tmpl);
    check(btree_open(path.c_str(), nullptr, &p, 0,
                     BRIMLA_OPEN_READWRITE | BRIMLA_OPEN_CREATE | BRIMLA_OPEN_MAIN_DB),
          "open");
    btree_set_cache_size(p, 1000000);  // every page stays cached
    // Level 1 is the setting the pager benchmark prints as sync "off", which keeps waits for the
    // disk out of the figures.
    btree_set_safety_level(p, 1, 0);
    // The table is created inside this write transaction, which then stays open through the
    // inserts. The time for committing is therefore in neither insert figure.
    check(btree_begin(p, 1), "begin");
    check(btree_create_table(p, &iTable, BTREE_TABLE), "create");
  }
  ~Tree() {
    btree_commit(p);
    btree_close(p);
    unlink(path.c_str());
    unlink((path + "-journal").c_str());
  }
};

}  // namespace

int main(int argc, char **argv) {
  long n = argc > 1 ? atol(argv[1]) : 1000000;
  char row[24];
  memset(row, 'r', sizeof row);
  std::vector<int64_t> keys(n);
  for (long i = 0; i < n; i++) keys[i] = i + 1;
  // The fixed seed repeats the same shuffle from run to run, so the lookups and random inserts of
  // two runs can be compared.
  std::mt19937_64 rng(7);
  std::vector<int64_t> shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);

  printf("B-tree vs std::map, %ld rows of %zu bytes, 1024-byte pages, all pages cached\n", n,
         sizeof row);
  {
    Tree t(".seq");
    BtreeCursor *pCur = nullptr;
    check(btree_cursor_open(t.p, t.iTable, 1, nullptr, nullptr, &pCur), "cursor");
    auto t0 = Clock::now();
    for (long i = 0; i < n; i++) {
      // Keys arrive in ascending order here and the last argument is 1; the random run passes 0.
      check(btree_insert(pCur, nullptr, keys[i], row, sizeof row, 0, 1), "insert");
    }
    report("btree sequential insert", n, seconds(t0));

    t0 = Clock::now();
    long found = 0;
    for (long i = 0; i < n; i++) {
      int res = 0;
      check(btree_moveto(pCur, nullptr, shuffled[i], 0, &res), "moveto");
      // Only res == 0, an exact hit, counts. Reading the first payload byte as well makes the
      // lookup reach the row data, and found equals n only if all keys were there with the right
      // content.
      if (res == 0) {
        int amt = 0;
        const char *d = (const char *)btree_data_fetch(pCur, &amt);
        found += (amt > 0 && d[0] == 'r');
      }
    }
    report("btree point lookup (warm)", n, seconds(t0));
    if (found != n) fprintf(stderr, "lookup found %ld of %ld\n", found, n);

    t0 = Clock::now();
    int res = 0;
    long seen = 0;
    check(btree_first(pCur, &res), "first");
    // Both btree_first and btree_next report through res, and a nonzero value ends the scan. If
    // btree_first already sets it, the body does not run and seen stays 0.
    while (!res) {
      int amt = 0;
      btree_data_fetch(pCur, &amt);
      seen += amt > 0;
      check(btree_next(pCur, &res), "next");
    }
    report("btree full scan", seen, seconds(t0));
    // This cursor was opened for writing inside the first transaction, so it is closed before the
    // commit; the cold run opens a fresh read cursor.
    btree_cursor_close(pCur);

    // With a cache far smaller than the tree nearly every lookup reads its
    // leaf from the file again: this measures loading and checking pages.
    check(btree_commit(t.p), "commit");
    btree_set_cache_size(t.p, 100);
    check(btree_begin(t.p, 0), "begin read");
    check(btree_cursor_open(t.p, t.iTable, 0, nullptr, nullptr, &pCur), "cursor");
    // The first tenth of the shuffled keys is a random sample of the whole tree: 100000 lookups
    // for the default million rows. Below 10 rows it is 0 and the loop is skipped.
    const long nCold = n / 10;
    t0 = Clock::now();
    found = 0;
    for (long i = 0; i < nCold; i++) {
      int cmp = 0;
      check(btree_moveto(pCur, nullptr, shuffled[i], 0, &cmp), "moveto");
      found += cmp == 0;
    }
    report("btree point lookup (cold pages)", nCold, seconds(t0));
    if (found != nCold) fprintf(stderr, "cold lookup found %ld of %ld\n", found, nCold);
    btree_cursor_close(pCur);
  }
  {
    Tree t(".rnd");
    BtreeCursor *pCur = nullptr;
    check(btree_cursor_open(t.p, t.iTable, 1, nullptr, nullptr, &pCur), "cursor");
    auto t0 = Clock::now();
    for (long i = 0; i < n; i++) {
      check(btree_insert(pCur, nullptr, shuffled[i], row, sizeof row, 0, 0), "insert");
    }
    report("btree random insert", n, seconds(t0));
    btree_cursor_close(pCur);
  }
  {
    std::map<int64_t, std::string> m;
    auto t0 = Clock::now();
    // The keys ascend, so the end() hint is right each time and the insert takes amortised
    // constant time. A 24-byte string is too long for the usual small-string buffers, so a row
    // also costs a heap allocation.
    for (long i = 0; i < n; i++) m.emplace_hint(m.end(), keys[i], std::string(row, sizeof row));
    report("std::map sequential insert", n, seconds(t0));
    t0 = Clock::now();
    long found = 0;
    for (long i = 0; i < n; i++) {
      auto it = m.find(shuffled[i]);
      found += (it != m.end() && it->second[0] == 'r');
    }
    report("std::map point lookup", n, seconds(t0));
    t0 = Clock::now();
    long seen = 0;
    for (auto &e : m) seen += e.second.size() > 0;
    report("std::map full scan", seen, seconds(t0));
    if (found != n) fprintf(stderr, "map found %ld\n", found);
  }
  {
    std::map<int64_t, std::string> m;
    auto t0 = Clock::now();
    // No hint is possible with shuffled keys, so the map searches from its root for each insert,
    // as the counterpart of the random B-tree run.
    for (long i = 0; i < n; i++) m.emplace(shuffled[i], std::string(row, sizeof row));
    report("std::map random insert", n, seconds(t0));
  }
  return 0;
}
