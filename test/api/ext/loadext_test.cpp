// Extension loading with real shared libraries (test_extension.c, built
// twice by the test suite): registration through the routine table, the
// entry-point choice, every failure path, and the lifetime of loaded
// libraries (open until the connection closes, closed again on failure).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "api/api.h"
#include "api/connection.h"
#include "api/registry.h"
#include "brimla3.h"

#ifndef BRIMLA_TEST_EXT_PATH
#error "BRIMLA_TEST_EXT_PATH must name the test extension"
#endif

namespace {

const char *const kExt = BRIMLA_TEST_EXT_PATH;
const char *const kExt2 = BRIMLA_TEST_EXT2_PATH;

// Whether the library at zPath is mapped into the process right now.
bool isLoaded(const char *zPath) {
  void *h = dlopen(zPath, RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

class LoadExtension : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(brimla3_open(":memory:", &db), BRIMLA_OK); }
  void TearDown() override {
    if (db) {
      EXPECT_EQ(brimla3_close(db), BRIMLA_OK);
    }
  }

  // Loads and answers the result code; the message (or "") lands in msg.
  int load(const char *zFile, const char *zProc) {
    char *zErr = nullptr;
    int rc = brimla3_load_extension(db, zFile, zProc, &zErr);
    msg = zErr ? zErr : "";
    brimla3_free(zErr);
    return rc;
  }

  FunctionDef *findFunction(const char *zName) {
    return brimla3FunctionFind(db, zName, (int)strlen(zName), 1, BRIMLA_UTF8, 0);
  }

  brimla3 *db = nullptr;
  std::string msg;
};

TEST_F(LoadExtension, RefusedUntilEnabled) {
  EXPECT_EQ(load(kExt, nullptr), BRIMLA_ERROR);
  EXPECT_EQ(msg, "not authorized");
  EXPECT_FALSE(isLoaded(kExt));
  // Without a message slot the answer is the same.
  EXPECT_EQ(brimla3_load_extension(db, kExt, nullptr, nullptr), BRIMLA_ERROR);
  // Enabled, then disabled again.
  ASSERT_EQ(brimla3_enable_load_extension(db, 1), BRIMLA_OK);
  ASSERT_EQ(brimla3_enable_load_extension(db, 0), BRIMLA_OK);
  EXPECT_EQ(load(kExt, nullptr), BRIMLA_ERROR);
  EXPECT_EQ(msg, "not authorized");
  // The loader reports through the caller's slot, never the connection.
  EXPECT_STREQ(brimla3_errmsg(db), "not an error");
}

TEST_F(LoadExtension, DefaultEntryRegistersThroughTheRoutineTable) {
  ASSERT_EQ(brimla3_enable_load_extension(db, 1), BRIMLA_OK);
  ASSERT_EQ(load(kExt, nullptr), BRIMLA_OK) << msg;
  EXPECT_EQ(msg, "");
  EXPECT_TRUE(isLoaded(kExt));

  FunctionDef *pDef = findFunction("half");
  ASSERT_NE(pDef, nullptr);
  EXPECT_NE(pDef->xFunc, nullptr);
  CollSeq *pColl = brimla3CollSeqFind(db, BRIMLA_UTF8, "reverse", -1, 0);
  ASSERT_NE(pColl, nullptr);
  ASSERT_NE(pColl->xCmp, nullptr);
  // The collation is the library's own code: bytes in descending order.
  EXPECT_GT(pColl->xCmp(pColl->pUser, 1, "a", 1, "b"), 0);
  EXPECT_LT(pColl->xCmp(pColl->pUser, 2, "ab", 1, "a"), 0);

  // Keep our own reference so that the count can be read after close; the
  // collation's destructor must run while the library is still loaded.
  void *h = dlopen(kExt, RTLD_NOW);
  ASSERT_NE(h, nullptr);
  auto destroyCount = (int (*)())dlsym(h, "ext_destroy_count");
  ASSERT_NE(destroyCount, nullptr);
  EXPECT_EQ(destroyCount(), 0);
  EXPECT_EQ(brimla3_close(db), BRIMLA_OK);
  db = nullptr;
  EXPECT_EQ(destroyCount(), 1);
  dlclose(h);
  EXPECT_FALSE(isLoaded(kExt));
}

TEST_F(LoadExtension, NamedEntryPointAndItsMessage) {
  ASSERT_EQ(brimla3_enable_load_extension(db, 1), BRIMLA_OK);
  // A successful entry point that leaves a message: the loader frees it.
  EXPECT_EQ(load(kExt, "ext_check_table"), BRIMLA_OK) << msg;
  EXPECT_EQ(msg, "");
  // ext_check_table registers nothing.
  EXPECT_EQ(findFunction("half"), nullptr);
}

TEST_F(LoadExtension, FailuresLeaveNothingLoaded) {
  ASSERT_EQ(brimla3_enable_load_extension(db, 1), BRIMLA_OK);
  // A file that does not exist: the platform's message.
  EXPECT_EQ(load("/nonexistent/dir/no_such_ext.so", nullptr), BRIMLA_ERROR);
  EXPECT_NE(msg, "");
  EXPECT_NE(msg.find("no_such_ext"), std::string::npos) << msg;
  // A library without the named entry point is closed again.
  EXPECT_EQ(load(kExt, "no_such_entry"), BRIMLA_ERROR);
  EXPECT_NE(msg.find("no_such_entry"), std::string::npos) << msg;
  EXPECT_FALSE(isLoaded(kExt));
  // An entry point that fails: its message, wrapped; the library is closed.
  EXPECT_EQ(load(kExt, "ext_failing_init"), BRIMLA_ERROR);
  EXPECT_EQ(msg, "error during initialization: boom 42");
  EXPECT_FALSE(isLoaded(kExt));
  EXPECT_EQ(findFunction("half"), nullptr);
  EXPECT_STREQ(brimla3_errmsg(db), "not an error");
}

TEST_F(LoadExtension, TwoLibrariesStayLoadedUntilClose) {
  ASSERT_EQ(brimla3_enable_load_extension(db, 1), BRIMLA_OK);
  ASSERT_EQ(load(kExt, nullptr), BRIMLA_OK) << msg;
  ASSERT_EQ(load(kExt2, nullptr), BRIMLA_OK) << msg;
  EXPECT_TRUE(isLoaded(kExt));
  EXPECT_TRUE(isLoaded(kExt2));
  EXPECT_NE(findFunction("half"), nullptr);
  EXPECT_NE(findFunction("half2"), nullptr);
  EXPECT_EQ(brimla3_close(db), BRIMLA_OK);
  db = nullptr;
  EXPECT_FALSE(isLoaded(kExt));
  EXPECT_FALSE(isLoaded(kExt2));
}

// Rows of a query, "|"-joined per row and ";"-joined, or "error: ..." with
// the connection's message.
std::string query(brimla3 *db, const std::string &zSql) {
  std::string out;
  auto collect = [](void *pArg, int nCol, char **azVal, char **) {
    std::string *pOut = (std::string *)pArg;
    if (!pOut->empty()) *pOut += ";";
    for (int i = 0; i < nCol; i++) {
      if (i) *pOut += "|";
      *pOut += azVal[i] ? azVal[i] : "NULL";
    }
    return 0;
  };
  char *zErr = nullptr;
  int rc = brimla3_exec(db, zSql.c_str(), collect, &out, &zErr);
  if (rc != BRIMLA_OK) out = std::string("error: ") + (zErr ? zErr : "?");
  brimla3_free(zErr);
  return out;
}

// load_extension() in SQL: the same loader, its message as the error, and
// the registered objects usable by the next statements.
TEST_F(LoadExtension, ThroughTheSqlFunction) {
  const std::string ext = kExt;
  EXPECT_EQ(query(db, "SELECT load_extension('" + ext + "')"), "error: not authorized");
  ASSERT_EQ(brimla3_enable_load_extension(db, 1), BRIMLA_OK);
  EXPECT_EQ(query(db, "SELECT load_extension('" + ext + "', 'ext_failing_init')"),
            "error: error during initialization: boom 42");
  EXPECT_EQ(query(db, "SELECT load_extension(NULL)"), "NULL");
  EXPECT_EQ(query(db, "SELECT load_extension('" + ext + "')"), "NULL");
  EXPECT_EQ(query(db, "SELECT half(5)"), "2.5");
  EXPECT_EQ(query(db, "SELECT x FROM (SELECT 'a' AS x UNION ALL SELECT 'c' UNION ALL SELECT 'b') "
                      "ORDER BY x COLLATE reverse"),
            "c;b;a");
}

TEST(LoadExtensionMisuse, ClosedOrNullConnection) {
  char *zErr = nullptr;
  EXPECT_EQ(brimla3_load_extension(nullptr, kExt, nullptr, &zErr), BRIMLA_MISUSE);
  EXPECT_EQ(zErr, nullptr);
  EXPECT_EQ(brimla3_enable_load_extension(nullptr, 1), BRIMLA_MISUSE);
}

}  // namespace
