// Pager throughput: cache hits (for a small and a large cache, to show that
// a hit costs the same whatever the cache holds), cold misses (pages read
// from the file into an empty cache) and small write transactions with the
// journal synced and not synced. Prints one line per measurement.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "os/os.h"
#include "pager/pager.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void check(int rc, const char *what) {
  if (rc != BRIMLA_OK) {
    std::fprintf(stderr, "%s failed: %d\n", what, rc);
    std::exit(1);
  }
}

Pager *openPager(const std::string &path, int cache) {
  Pager *p = nullptr;
  check(pager_open(brimla3_vfs_find(nullptr), &p, path.c_str(), 0, 0,
                   OPEN_READWRITE | OPEN_CREATE | OPEN_MAIN_DB),
        "pager_open");
  pager_set_cache_size(p, cache);
  return p;
}

// Writes pages 1..n with some content in one transaction.
void fill(Pager *p, Pgno n) {
  // Page 1 is held from before pager_begin until after the commit. The loop fetches it a second
  // time and drops only that second reference.
  CachedPage *p1 = nullptr;
  check(pager_get(p, 1, &p1), "get");
  check(pager_begin(p1, 0), "begin");
  for (Pgno pg = 1; pg <= n; pg++) {
    CachedPage *x = nullptr;
    check(pager_get(p, pg, &x), "get");
    // pager_write has to come before the bytes change, so that the pager can journal the old
    // content first.
    check(pager_write(x), "write");
    // memset keeps only the low byte of the page number, so page 255 is filled with 255, page 256
    // with 0 and page 257 with 1.
    std::memset(pager_page_data(x), (int)pg, 1024);
    pager_unref(x);
  }
  check(pager_commit_phase_one(p, nullptr, 0), "commit one");
  check(pager_commit_phase_two(p), "commit two");
  pager_unref(p1);
}

void benchHits(const std::string &dir, Pgno nPages) {
  std::string path = dir + "/hits.db";
  unlink(path.c_str());
  // Ten pages more than the file holds, so the timed loop should not evict anything.
  Pager *p = openPager(path, (int)nPages + 10);
  pager_set_safety_level(p, 1, 0);
  fill(p, nPages);
  CachedPage *p1 = nullptr;
  check(pager_get(p, 1, &p1), "get");  // hold the lock
  for (Pgno pg = 1; pg <= nPages; pg++) {
    CachedPage *x = nullptr;
    check(pager_get(p, pg, &x), "get");
    pager_unref(x);
  }
  const long n = 5000000;
  unsigned long long sum = 0;
  Pgno pg = 1;
  auto t0 = Clock::now();
  for (long i = 0; i < n; i++) {
    // Jumps about the file instead of walking it, and the + 1 keeps the result within 1..nPages.
    // With 1000 pages, page 1 leads to 7932 % 1000 + 1 = 933. At 100000 pages the product is about
    // 792 million, which still fits in 32 bits.
    pg = (Pgno)((pg * 7919u + 13u) % nPages) + 1;
    CachedPage *x = nullptr;
    pager_get(p, pg, &x);
    // Touching a byte makes the loop use the page, and printing the sum keeps the compiler from
    // dropping the read.
    sum += ((unsigned char *)pager_page_data(x))[0];
    pager_unref(x);
  }
  double s = secondsSince(t0);
  std::printf("cache hits, %7u cached pages: %12.0f pages/s  (check %llu)\n", nPages, n / s,
              sum % 10);
  pager_unref(p1);
  pager_close(p);
  unlink(path.c_str());
}

void benchMisses(const std::string &dir) {
  std::string path = dir + "/miss.db";
  unlink(path.c_str());
  const Pgno nPages = 20000;
  // The file is ten times the size of the cache and each round visits a page once, in ascending
  // order, so no visit can profit from an earlier one.
  Pager *p = openPager(path, 2000);
  pager_set_safety_level(p, 1, 0);
  fill(p, nPages);
  pager_close(p);
  double total = 0;
  long pages = 0;
  for (int round = 0; round < 5; round++) {
    // Opening and closing the pager stay outside the timed part. The operating system may still
    // hold the file in its own cache, so this need not be the speed of the disk.
    p = openPager(path, 2000);  // empty cache: every page is read from the file
    auto t0 = Clock::now();
    CachedPage *p1 = nullptr;
    check(pager_get(p, 1, &p1), "get");
    for (Pgno pg = 2; pg <= nPages; pg++) {
      CachedPage *x = nullptr;
      check(pager_get(p, pg, &x), "get");
      pager_unref(x);
    }
    pager_unref(p1);
    total += secondsSince(t0);
    pages += nPages;
    pager_close(p);
  }
  std::printf("cold misses (file reads, 2000-page cache): %12.0f pages/s\n", pages / total);
  unlink(path.c_str());
}

void benchCommits(const std::string &dir, int level, int n) {
  std::string path = dir + "/commit.db";
  unlink(path.c_str());
  Pager *p = openPager(path, 2000);
  pager_set_safety_level(p, level, 0);
  // The pages exist before the clock starts, so the loop below measures changes to existing pages,
  // not growth of the file.
  fill(p, 100);
  auto t0 = Clock::now();
  for (int i = 0; i < n; i++) {
    CachedPage *p1 = nullptr, *x = nullptr;
    check(pager_get(p, 1, &p1), "get");
    check(pager_begin(p1, 0), "begin");
    // Cycles through pages 2 to 100, all written by fill: i = 0 gives 2, i = 98 gives 100 and i =
    // 99 starts again at 2.
    check(pager_get(p, (Pgno)(2 + i % 99), &x), "get");
    check(pager_write(x), "write");
    ((unsigned char *)pager_page_data(x))[100] = (unsigned char)i;
    pager_unref(x);
    check(pager_commit_phase_one(p, nullptr, 0), "commit one");
    check(pager_commit_phase_two(p), "commit two");
    // The page 1 reference goes last, after both commit phases, so that the next round begins its
    // transaction from a fresh pager_get.
    pager_unref(p1);
  }
  double s = secondsSince(t0);
  std::printf("small commits, sync %-6s: %10.0f transactions/s\n",
              level == 1 ? "off" : level == 2 ? "normal" : "full", n / s);
  pager_close(p);
  unlink(path.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  benchHits(dir, 1000);
  benchHits(dir, 100000);
  benchMisses(dir);
  // Synced commits wait for the disk, so those levels run 300 transactions where the unsynced one
  // runs 20000.
  benchCommits(dir, 1, 20000);
  benchCommits(dir, 2, 300);
  benchCommits(dir, 3, 300);
  return 0;
}
