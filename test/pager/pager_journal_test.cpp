// The rollback journal's bytes: what a commit leaves in the journal before
// its commit point, the master-journal record, sector-sized segment headers
// and groups, and recovery from hand-built hot journals (counts, damaged
// records, master journals that are gone or still needed).
#include "pager/pager_fixture.h"
#include "support/fault_vfs.h"
#include "util/endian.h"

namespace {

const std::string kMagic("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8);

uint32_t get4(const std::string &s, size_t off) {
  return brimla3Get4byte((const unsigned char *)s.data() + off);
}
std::string put4(uint32_t v) {
  unsigned char a[4];
  brimla3Put4byte(a, v);
  return std::string((char *)a, 4);
}

// Builds in memory the bytes that pagerTestFill puts into a cached page, with bytes 24 to 39 of
// page 1 zeroed in the same way.
std::string pageBytes(Pgno pgno, int gen, int pageSize = 1024) {
  std::string s(pageSize, '\0');
  for (int i = 0; i < pageSize; i++) s[i] = (char)pagerTestByte(pgno, gen, i);
  if (pgno == 1) std::fill(s.begin() + 24, s.begin() + 40, '\0');
  return s;
}

// Adds one byte in 200 to the journal's seed, counting down from the end: for 1024 bytes these are
// offsets 824, 624, 424, 224 and 24. Damage elsewhere in the page does not change the sum.
uint32_t cksum(uint32_t init, const std::string &page) {
  for (int i = (int)page.size() - 200; i > 0; i -= 200) init += (unsigned char)page[i];
  return init;
}

class PagerJournalTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string db = dir.path("a.db");
};

TEST_F(PagerJournalTest, JournalBytesBeforeTheCommitPoint) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2, 3}, 1));
  std::string oldFile = dir.read("a.db");

  CachedPage *p1 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
  // Page 3 is written twice but may be journaled only once, with its content from before the first
  // write, so three records are expected below and not four.
  for (Pgno pg : {Pgno(3), Pgno(2), Pgno(3)}) {
    CachedPage *x = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, pg, &x));
    ASSERT_EQ(BRIMLA_OK, pager_write(x));
    pagerTestFill(x, 1024, 2);
    pager_unref(x);
  }
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 0));
  EXPECT_EQ(PAGER_SYNCED, pager_state(h));

  std::string j = dir.read("a.db-journal");
  ASSERT_EQ(1024u + 3 * 1032, j.size());
  EXPECT_EQ(kMagic, j.substr(0, 8));
  EXPECT_EQ(3u, get4(j, 8));  // record count, patched at the sync
  uint32_t init = get4(j, 12);
  EXPECT_EQ(3u, get4(j, 16));     // original size in pages
  EXPECT_EQ(1024u, get4(j, 20));  // sector size (raised to the page size)
  EXPECT_EQ(std::string(1000, '\0'), j.substr(24, 1000));
  // Records in journaling order: 3, 2, then page 1 for the change counter.
  Pgno order[] = {3, 2, 1};
  for (int r = 0; r < 3; r++) {
    // A record is 4 bytes of page number, 1024 of old content and 4 of checksum, 1032 in all, so
    // the records start at 1024, 2056 and 3088.
    size_t off = 1024 + r * 1032;
    EXPECT_EQ(order[r], get4(j, off));
    std::string content = j.substr(off + 4, 1024);
    EXPECT_EQ(oldFile.substr((order[r] - 1) * 1024, 1024), content) << "record " << r;
    EXPECT_EQ(cksum(init, content), get4(j, off + 4 + 1024)) << "record " << r;
  }
  // The database already holds the new content and a bumped change counter.
  std::string newFile = dir.read("a.db");
  EXPECT_EQ(pageBytes(2, 2), newFile.substr(1024, 1024));
  EXPECT_EQ(get4(oldFile, 24) + 1, get4(newFile, 24));

  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
  pager_unref(p1);
  EXPECT_FALSE(dir.exists("a.db-journal"));
}

TEST_F(PagerJournalTest, NewDatabaseJournalsNoPage) {
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  CachedPage *p1 = nullptr, *p2 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
  // The database had no pages when the transaction began, so neither page has old content to save:
  // the journal is a bare header whose count and original size are both 0.
  ASSERT_EQ(BRIMLA_OK, pager_write(p1));
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 2, &p2));
  ASSERT_EQ(BRIMLA_OK, pager_write(p2));
  pager_unref(p2);
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 0));
  std::string j = dir.read("a.db-journal");
  ASSERT_EQ(1024u, j.size());
  EXPECT_EQ(0u, get4(j, 8));
  EXPECT_EQ(0u, get4(j, 16));
  ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
  pager_unref(p1);
  EXPECT_EQ(2u * 1024, dir.read("a.db").size());
  EXPECT_EQ(1u, get4(dir.read("a.db"), 24));  // first change counter
}

TEST_F(PagerJournalTest, MasterRecordLayout) {
  for (int level : {2, 3}) {
    PagerHandle h;
    std::remove(db.c_str());
    ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
    pager_set_safety_level(h, level, 0);
    ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2}, 1));
    std::string master = dir.path("a.db-mj0000ABCD");
    CachedPage *p1 = nullptr, *p2 = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
    ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 2, &p2));
    ASSERT_EQ(BRIMLA_OK, pager_write(p2));
    pager_unref(p2);
    ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, master.c_str(), 0));
    std::string j = dir.read("a.db-journal");
    size_t recEnd = 1024 + 2 * 1032;
    // Two records, page 2 and page 1 for the change counter, end at 1024 + 2 * 1032 = 3088. Level
    // 3 moves the master record up to the next multiple of the 1024-byte sector, 4096; level 2
    // puts it straight at 3088.
    size_t start = level == 3 ? 4096 : recEnd;  // full sync aligns to the sector
    // The 16 bytes after the name are its length (4), its checksum (4) and the magic (8).
    ASSERT_EQ(start + 4 + master.size() + 16, j.size()) << "level " << level;
    // The locking page's number stands where a record has its page number; no ordinary record
    // carries it, since that page cannot be fetched.
    EXPECT_EQ(1048577u, get4(j, start));
    EXPECT_EQ(master, j.substr(start + 4, master.size()));
    EXPECT_EQ(master.size(), get4(j, start + 4 + master.size()));
    uint32_t sum = 0;
    // Bytes are summed as signed, so a byte of 0xFF in the name subtracts 1. The cast fixes this
    // whatever the sign of plain char on the platform.
    for (char c : master) sum += (uint32_t)(int)(signed char)c;
    EXPECT_EQ(sum, get4(j, start + 8 + master.size()));
    EXPECT_EQ(kMagic, j.substr(j.size() - 8));
    ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
    pager_unref(p1);
  }
}

// A database of 5 pages at generation 2 next to a hand-built journal that
// holds generation 1 of some pages.
struct HotCase {
  const char *name;
  std::string journal;
  std::vector<int> want;  // generations of the pages left, in order
  // masterExists puts the master file on disk, masterStillNeeded adds a second journal that names
  // it, and masterKept says whether it must outlive the recovery.
  bool masterExists = false;
  bool masterStillNeeded = false;
  bool masterKept = false;
};

// The fields take 24 bytes, 8 of magic and four numbers. With the default sector 1000 zero bytes
// follow, so that the first record starts on the next sector.
std::string header(uint32_t nRec, uint32_t init, uint32_t dbSize, uint32_t sector = 1024) {
  std::string h = kMagic + put4(nRec) + put4(init) + put4(dbSize) + put4(sector);
  h.resize(sector, '\0');
  return h;
}

std::string record(Pgno pgno, int gen, uint32_t init, bool badCksum = false) {
  std::string page = pageBytes(pgno, gen);
  return put4(pgno) + page + put4(cksum(init, page) + (badCksum ? 1 : 0));
}

std::string masterRecord(const std::string &name) {
  uint32_t sum = 0;
  for (char c : name) sum += (uint32_t)(int)(signed char)c;
  return put4(1048577) + name + put4((uint32_t)name.size()) + put4(sum) + kMagic;
}

TEST_F(PagerJournalTest, HotJournalPlayback) {
  const uint32_t I = 0x12345678;
  std::string master = dir.path("a.db-mj00000001");
  std::string r123 = record(1, 1, I) + record(2, 1, I) + record(3, 1, I);
  std::string twoSeg = header(1, I, 3) + record(1, 1, I);
  // The first segment ends at 1024 + 1032 = 2056 and is padded to 3072, because the next header
  // has to start on a sector boundary. The second segment carries its own checksum seed, I + 1.
  twoSeg.resize(3072, '\0');
  twoSeg += header(1, I + 1, 3) + record(2, 1, I + 1);
  // Each want also fixes the file's final size in pages. A count of 0 restores no page yet still
  // cuts the file to 3, while 0xFFFFFFFF plays records until the journal ends. A bad checksum or
  // page number 0 stops playback, so the intact record for page 3 is not used; a page beyond the
  // original size is only skipped. A named master that is missing means the transaction was
  // committed, so all five pages stay. A master record whose name no longer matches its checksum
  // is ignored, and playback goes ahead.
  std::vector<HotCase> cases = {
      {"counted", header(3, I, 3) + r123, {1, 1, 1}},
      {"to the end", header(0xFFFFFFFF, I, 3) + r123, {1, 1, 1}},
      {"count never patched", header(0, I, 3) + r123, {2, 2, 2}},
      {"bad checksum", header(3, I, 3) + record(1, 1, I) + record(2, 1, I, true) + record(3, 1, I),
       {1, 2, 2}},
      {"page number 0 ends it", header(3, I, 3) + record(1, 1, I) + record(0, 1, I) + record(3, 1, I),
       {1, 2, 2}},
      {"record beyond the size is skipped", header(3, I, 2) + record(4, 1, I) + record(2, 1, I),
       {2, 1}},
      {"wrong magic", std::string("x") + header(3, I, 3).substr(1) + r123, {2, 2, 2, 2, 2}},
      {"bad sector size", header(3, I, 3, 0) + r123, {2, 2, 2, 2, 2}},
      {"two segments", twoSeg, {1, 1, 2}},
      {"master gone: committed", header(3, I, 3) + r123 + masterRecord(master), {2, 2, 2, 2, 2}},
      {"master present", header(3, I, 3) + r123 + masterRecord(master), {1, 1, 1}, true},
      {"master still needed", header(3, I, 3) + r123 + masterRecord(master), {1, 1, 1}, true, true,
       true},
      {"master record damaged", header(3, I, 3) + r123 + masterRecord(master).replace(6, 1, "?"),
       {1, 1, 1}},
  };
  for (const HotCase &c : cases) {
    std::string file;
    for (Pgno pg = 1; pg <= 5; pg++) file += pageBytes(pg, 2);
    dir.write("a.db", file);
    dir.write("a.db-journal", c.journal);
    std::remove(master.c_str());
    std::remove(dir.path("b.db-journal").c_str());
    if (c.masterExists) {
      // The master file lists journal paths, each ended by a zero byte, which has to be appended
      // explicitly.
      std::string list = dir.path("a.db-journal") + std::string(1, '\0');
      if (c.masterStillNeeded) {
        list += dir.path("b.db-journal") + std::string(1, '\0');
        // The second journal has no records but ends in a master record with the same name, which
        // keeps the master file in use.
        dir.write("b.db-journal", header(0, I, 1) + masterRecord(master));
      }
      dir.write("a.db-mj00000001", list);
    }
    PagerHandle h;
    ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
    int rc = BRIMLA_OK;
    std::vector<int> got = pagerTestGens(h, (Pgno)c.want.size(), 2, &rc);
    EXPECT_EQ(BRIMLA_OK, rc) << c.name;
    EXPECT_EQ(c.want, got) << c.name;
    EXPECT_EQ((int)c.want.size(), pager_page_count(h)) << c.name;
    EXPECT_EQ(c.want.size() * 1024, dir.read("a.db").size()) << c.name;
    EXPECT_FALSE(dir.exists("a.db-journal")) << c.name;
    EXPECT_EQ(c.masterKept, dir.exists("a.db-mj00000001")) << c.name;
  }
}

TEST_F(PagerJournalTest, JournalNextToAnEmptyDatabaseIsDeleted) {
  dir.write("a.db", "");
  // The journal is well formed and holds a copy of page 1, but with an original size of 0. Page 1
  // must still read as zeros afterwards.
  dir.write("a.db-journal", header(1, 7, 0) + record(1, 1, 7));
  PagerHandle h;
  ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db));
  CachedPage *p1 = nullptr;
  ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
  EXPECT_EQ(-2, pagerTestGen((unsigned char *)pager_page_data(p1), 1, 1024, 1));
  pager_unref(p1);
  EXPECT_FALSE(dir.exists("a.db-journal"));
}

TEST_F(PagerJournalTest, LargeSectorsJournalWholeGroups) {
  FaultVfs &fv = FaultVfs::instance();
  // The FaultVfs is one shared instance, so its settings are cleared first and the sector size is
  // put back at the end.
  fv.reset();
  fv.setSectorSize(4096);
  {
    PagerHandle h;
    ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, fv.name()));
    std::uint16_t sz = 1024;
    ASSERT_EQ(BRIMLA_OK, pager_set_page_size(h, &sz));  // the default followed the sector
    ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, pagerTestRange(1, 10), 1));
    CachedPage *p1 = nullptr, *p6 = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
    ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 6, &p6));
    // A write journals the pages that share a 4096-byte sector, because a torn sector write can
    // damage the neighbours too: page 6 pulls in 5 to 8.
    ASSERT_EQ(BRIMLA_OK, pager_write(p6));
    pagerTestFill(p6, 1024, 2);
    pager_unref(p6);
    // Page 10 lies in a group cut short by the end of the file (9, 10).
    CachedPage *p10 = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 10, &p10));
    ASSERT_EQ(BRIMLA_OK, pager_write(p10));
    pager_unref(p10);
    ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 0));
    std::string j = dir.read("a.db-journal");
    EXPECT_EQ(4096u, get4(j, 20));
    // Group 5..8, group 9..10, and page 1's group 1..4.
    ASSERT_EQ(4096u + 10 * 1032, j.size());
    std::vector<Pgno> pages;
    for (int r = 0; r < 10; r++) pages.push_back(get4(j, 4096 + r * 1032));
    // Page 1's group comes last because the change counter is updated in phase one, after the
    // writes above.
    EXPECT_EQ((std::vector<Pgno>{5, 6, 7, 8, 9, 10, 1, 2, 3, 4}), pages);
    ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
    pager_unref(p1);
  }
  fv.setSectorSize(512);
}

TEST_F(PagerJournalTest, DeviceFlagsShapeTheJournalSync) {
  FaultVfs &fv = FaultVfs::instance();
  // Without flags the journal is synced twice and the count patched to 2, for page 2 and page 1.
  // With safe append the header keeps 0xFFFFFFFF, so there is no patch and one sync is enough. A
  // sequential device needs no journal sync, though the count is still patched.
  struct Case {
    int flags;
    uint32_t count;   // record count in the header after phase one
    int journalSyncs;
  } cases[] = {{0, 2, 2},
               {BRIMLA_DEVICE_SAFE_APPEND, 0xFFFFFFFF, 1},
               {BRIMLA_DEVICE_SEQUENTIAL, 2, 0},
               {BRIMLA_DEVICE_SAFE_APPEND | BRIMLA_DEVICE_SEQUENTIAL, 0xFFFFFFFF, 0}};
  for (const Case &c : cases) {
    std::remove(db.c_str());
    fv.reset();
    fv.setDeviceFlags(c.flags);
    PagerHandle h;
    ASSERT_EQ(BRIMLA_OK, pagerTestOpen(h, db, fv.name()));
    ASSERT_EQ(BRIMLA_OK, pagerTestWrite(h, {1, 2}, 1));
    // The setup write syncs its own journal as well, so those syncs are subtracted below.
    int before = fv.count(FaultOp::Sync, "-journal");
    CachedPage *p1 = nullptr, *p2 = nullptr;
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 1, &p1));
    ASSERT_EQ(BRIMLA_OK, pager_begin(p1, 0));
    ASSERT_EQ(BRIMLA_OK, pager_get(h, 2, &p2));
    ASSERT_EQ(BRIMLA_OK, pager_write(p2));
    pager_unref(p2);
    ASSERT_EQ(BRIMLA_OK, pager_commit_phase_one(h, nullptr, 0));
    EXPECT_EQ(c.count, get4(dir.read("a.db-journal"), 8)) << "flags " << c.flags;
    EXPECT_EQ(c.journalSyncs, fv.count(FaultOp::Sync, "-journal") - before) << "flags " << c.flags;
    ASSERT_EQ(BRIMLA_OK, pager_commit_phase_two(h));
    pager_unref(p1);
  }
  fv.setDeviceFlags(0);
  fv.reset();
}

}  // namespace
