// Temp triggers on tables of an attached file across DETACH and ATTACH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brimla3.h"
#include "support/tempdir.h"

namespace {

class TempTriggerAttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BRIMLA_OK, brimla3_open(dir_.path("main.db").c_str(), &db_));
  }
  void TearDown() override { EXPECT_EQ(BRIMLA_OK, brimla3_close(db_)); }

  int run(const std::string &zSql) {
    char *zErr = nullptr;
    const int rc = brimla3_exec(db_, zSql.c_str(), nullptr, nullptr, &zErr);
    lastError_ = zErr ? zErr : "";
    brimla3_free(zErr);
    return rc;
  }
  void exec(const std::string &zSql) {
    ASSERT_EQ(BRIMLA_OK, run(zSql)) << zSql << ": " << lastError_;
  }
  void attach(const std::string &file) { exec("ATTACH '" + dir_.path(file) + "' AS aux"); }
  std::vector<std::string> column(const std::string &zSql) {
    std::vector<std::string> out;
    brimla3_stmt *pStmt = nullptr;
    EXPECT_EQ(BRIMLA_OK, brimla3_prepare_v2(db_, zSql.c_str(), -1, &pStmt, nullptr))
        << brimla3_errmsg(db_);
    while (pStmt && brimla3_step(pStmt) == BRIMLA_ROW) {
      const unsigned char *z = brimla3_column_text(pStmt, 0);
      out.push_back(z ? (const char *)z : "NULL");
    }
    brimla3_finalize(pStmt);
    return out;
  }

  TempDir dir_;
  brimla3 *db_ = nullptr;
  std::string lastError_;
};

// While the file is detached the trigger has no table and stays out of the
// temp schema; once the file is back it fires again and can be dropped.
TEST_F(TempTriggerAttachTest, TriggerReturnsWithItsFile) {
  exec("CREATE TABLE log(x)");
  attach("aux.db");
  exec("CREATE TABLE aux.t(a)");
  exec("CREATE TEMP TRIGGER tt AFTER INSERT ON aux.t BEGIN INSERT INTO log VALUES(new.a); END");
  exec("INSERT INTO aux.t VALUES(1)");
  exec("DETACH aux");
  EXPECT_EQ(std::vector<std::string>{"1"}, column("SELECT x FROM log"));

  // Another file under the same name without that table: still left out.
  attach("other.db");
  exec("DETACH aux");
  EXPECT_EQ(std::vector<std::string>{"1"}, column("SELECT x FROM log"));

  attach("aux.db");
  exec("INSERT INTO aux.t VALUES(2)");
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), column("SELECT x FROM log"));
  exec("DROP TRIGGER tt");
  EXPECT_TRUE(column("SELECT name FROM brimla_temp_master").empty());
}

// The schemas are read again as a whole: the main table's list of temp
// triggers must not keep the ones of the temp schema read before.
TEST_F(TempTriggerAttachTest, TempTriggersOnMainTablesKeepFiring) {
  exec("CREATE TABLE t(a)");
  exec("CREATE TABLE log(x)");
  attach("aux.db");
  exec("CREATE TABLE aux.x(q)");
  exec("CREATE TEMP TRIGGER tm AFTER INSERT ON main.t BEGIN INSERT INTO log VALUES('m' || new.a); END");
  exec("CREATE TEMP TRIGGER tx AFTER INSERT ON aux.x BEGIN INSERT INTO log VALUES('x' || new.q); END");
  exec("DETACH aux");
  exec("INSERT INTO t VALUES(1)");
  attach("aux.db");
  exec("INSERT INTO t VALUES(2)");
  exec("INSERT INTO aux.x VALUES(3)");
  EXPECT_EQ((std::vector<std::string>{"m1", "m2", "x3"}), column("SELECT x FROM log"));
}

// Reading temp again keeps its tables, indices and rows.
TEST_F(TempTriggerAttachTest, TempObjectsSurviveTheReread) {
  attach("aux.db");
  exec("CREATE TABLE aux.t(a)");
  exec("CREATE TEMP TABLE tt(a UNIQUE, b)");
  exec("CREATE INDEX temp.ttb ON tt(b)");
  exec("INSERT INTO tt VALUES(1, 2)");
  exec("CREATE TEMP TRIGGER tr AFTER INSERT ON aux.t BEGIN INSERT INTO tt VALUES(new.a, 0); END");
  exec("DETACH aux");
  EXPECT_EQ(std::vector<std::string>{"1"}, column("SELECT a FROM tt"));
  attach("aux.db");
  exec("INSERT INTO aux.t VALUES(5)");
  EXPECT_EQ((std::vector<std::string>{"1", "5"}), column("SELECT a FROM tt ORDER BY a"));
  EXPECT_EQ(BRIMLA_CONSTRAINT, run("INSERT INTO tt VALUES(5, 9)"));
  EXPECT_EQ(std::vector<std::string>{"5"}, column("SELECT a FROM tt WHERE b = 0"));
  EXPECT_EQ(std::vector<std::string>{"ok"}, column("PRAGMA temp.integrity_check"));
}

}  // namespace
