// An extension that registers an aggregate, a UTF-16 collating sequence and
// a module through the routine table, used from SQL until the connection
// closes (the module's destructor runs before the library is unloaded).
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>

#include "brimla3.h"

namespace {

std::string rows(brimla3 *db, const char *sql) {
  brimla3_stmt *s = nullptr;
  if (brimla3_prepare_v2(db, sql, -1, &s, nullptr) != BRIMLA_OK) {
    return std::string("error: ") + brimla3_errmsg(db);
  }
  std::string out;
  while (brimla3_step(s) == BRIMLA_ROW) {
    if (!out.empty()) out += ";";
    const unsigned char *z = brimla3_column_text(s, 0);
    out += z ? (const char *)z : "NULL";
  }
  if (brimla3_finalize(s) != BRIMLA_OK) return std::string("error: ") + brimla3_errmsg(db);
  return out;
}

TEST(Qa5Extension, RegistersThroughTheRoutineTable) {
  // Kept loaded by this handle so the counter can be read after close.
  void *lib = dlopen(QA5_EXT_PATH, RTLD_NOW);
  ASSERT_NE(nullptr, lib);
  auto gone = (int (*)())dlsym(lib, "qa5_module_gone");
  ASSERT_NE(nullptr, gone);
  const int before = gone();
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
  ASSERT_EQ(BRIMLA_OK, brimla3_enable_load_extension(db, 1));
  char *zErr = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_load_extension(db, QA5_EXT_PATH, nullptr, &zErr)) << (zErr ? zErr : "");
  EXPECT_EQ("2", rows(db, "SELECT count_text(x) FROM (SELECT 'a' AS x UNION ALL SELECT 1 UNION ALL SELECT 'bb')"));
  EXPECT_EQ("c;bb;aaa", rows(db, "SELECT x FROM (SELECT 'aaa' AS x UNION ALL SELECT 'c' UNION ALL SELECT 'bb') ORDER BY x COLLATE len16"));
  ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, "CREATE VIRTUAL TABLE s USING series(4); CREATE TABLE r(v)", nullptr, nullptr, nullptr));
  EXPECT_EQ("10", rows(db, "SELECT sum(value) FROM s"));
  ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, "INSERT INTO r SELECT value FROM s WHERE value > 2", nullptr, nullptr, nullptr));
  EXPECT_EQ("3;4", rows(db, "SELECT v FROM r JOIN s ON value = v ORDER BY v"));
  EXPECT_EQ("error: table s may not be modified", rows(db, "DELETE FROM s"));
  EXPECT_EQ(before, gone());
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
  EXPECT_EQ(before + 1, gone());
  dlclose(lib);
}

}  // namespace
