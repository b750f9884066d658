// Virtual tables through the public interface, with a small key/value
// module written here: registration, CREATE VIRTUAL TABLE and its schema
// row, queries with and without constraints (and the plans chosen), writes
// through the module's update method, transactions, DROP, reading the
// schema back after reopening, and the errors of every step.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brimla3.h"
#include "support/sql_text.h"
#include "support/alloc_fault.h"
#include "support/tempdir.h"
#include "api/api.h"
#include "compile/schema.h"
#include "vtab/vtab.h"

namespace {

// ---- The test module -----------------------------------------------------------
// Rows live in a process-wide store per table name, so that they survive
// closing and reopening the database (as a module's own storage would).

struct Row {
  std::string k;
  long long v;
};
struct Store {
  // Ordered by rowid. kvFilter walks the map in this order, which is what lets kvBestIndex claim
  // ORDER BY rowid.
  std::map<long long, Row> rows;
  // Kept above every rowid stored: after an explicit insert at 10 it is 11.
  long long nextRowid = 1;
};

// Switches and records shared by all module methods. Assigning a fresh Knobs() puts every one of
// them back to its default, which the fixture does before each test.
struct Knobs {
  std::vector<std::string> log;          // method calls, in order
  std::vector<std::string> createArgs;   // argv of the last constructor call
  std::vector<std::string> filterArgs;   // arguments of the last filter
  std::string failConstruct;             // non-empty: constructors fail ("-": no message)
  // The constructor then returns OK without having declared any columns.
  bool skipDeclare = false;
  // Column numbers used by the methods follow this text: 0 is k, 1 is v, 2 is extra.
  std::string declare = "CREATE TABLE x(k TEXT, v INTEGER, extra INTEGER HIDDEN)";
  int declareRc = BRIMLA_OK;             // result of the last declaration
  std::string declareMsg;                // and the connection's message then
  bool failBegin = false;
  bool failFilter = false;
  // A result code rather than a flag: kvBestIndex returns any non-zero value as it is, without a
  // message.
  int failBestIndex = BRIMLA_OK;
  bool failUpdate = false;
  bool failRename = false;
  int destructorCalls = 0;
  int openCursors = 0;                   // opened and not yet closed
};
Knobs g;
// Keyed by table name. A table connected again under the same name finds its old rows here.
std::map<std::string, Store> gStores;
// Every table and cursor object alive, so that the fixture can free what
// the engine never handed back.
std::set<void *> gLiveTables, gLiveCursors;

struct KvTable {
  // Has to stay first: the engine's pointer is cast to KvTable, and gLiveTables must see the same
  // address on insert and on erase.
  brimla3_vtab base;
  // The key into gStores. kvRename changes it together with the store's key.
  std::string name;
};
struct KvCursor {
  brimla3_vtab_cursor base;
  // The matching rowids, collected once by kvFilter. Stepping walks this list and not the map, so
  // rows written during a scan do not disturb the position.
  std::vector<long long> rowids;
  size_t i = 0;
};

// Messages are allocated with brimla3_malloc because they are handed to the engine, which releases
// them with its own allocator. The extra byte holds the terminator.
char *dupMessage(const char *z) {
  char *p = (char *)brimla3_malloc((int)strlen(z) + 1);
  strcpy(p, z);
  return p;
}

// Common body of create and connect. zWhat is the word put in the log, which is how tests tell the
// two apart. Both error paths return before the instance is allocated, so a failed constructor
// leaves nothing to release.
int kvConstruct(brimla3 *db, int argc, const char *const *argv, brimla3_vtab **ppVtab,
                char **pzErr, const char *zWhat) {
  g.log.push_back(zWhat);
  // Recorded before any failure, so the arguments of a refused constructor can be inspected too.
  g.createArgs.assign(argv, argv + argc);
  if (!g.failConstruct.empty()) {
    // With "-" the message stays unset and the engine supplies its own, "vtable constructor
    // failed: t".
    if (g.failConstruct != "-") *pzErr = dupMessage(g.failConstruct.c_str());
    return BRIMLA_ERROR;
  }
  if (!g.skipDeclare) {
    g.declareRc = brimla3_declare_vtab(db, g.declare.c_str());
    // Read at once, because the failing CREATE replaces the connection's message with its own.
    // ConstructorErrors compares both texts.
    g.declareMsg = brimla3_errmsg(db);
    if (g.declareRc != BRIMLA_OK) return g.declareRc;
  }
  auto *p = new KvTable();
  gLiveTables.insert(p);
  // argv holds the module name, the database name and the table name, then the arguments from the
  // statement.
  p->name = argv[2];
  *ppVtab = &p->base;
  return BRIMLA_OK;
}
int kvCreate(brimla3 *db, void *, int argc, const char *const *argv, brimla3_vtab **ppVtab,
             char **pzErr) {
  return kvConstruct(db, argc, argv, ppVtab, pzErr, "create");
}
int kvConnect(brimla3 *db, void *, int argc, const char *const *argv, brimla3_vtab **ppVtab,
              char **pzErr) {
  return kvConstruct(db, argc, argv, ppVtab, pzErr, "connect");
}

// Plan 1: k = ?; plan 2: rowid = ?; plan 0: everything, in rowid order.
int kvBestIndex(brimla3_vtab *, brimla3_index_info *pInfo) {
  if (g.failBestIndex) return g.failBestIndex;
  pInfo->idxNum = 0;
  pInfo->estimatedCost = 1000;
  // Takes the first usable equality on k or the rowid and stops, so only one value is ever passed
  // to kvFilter. For k = 'a' the result is idxNum 1, "k-eq" and cost 1. Everything else stays with
  // the engine.
  for (int i = 0; i < pInfo->nConstraint; i++) {
    const auto &c = pInfo->aConstraint[i];
    if (!c.usable || c.op != BRIMLA_INDEX_CONSTRAINT_EQ) continue;
    if (c.iColumn == 0 || c.iColumn == -1) {
      pInfo->aConstraintUsage[i].argvIndex = 1;
      // kvFilter compares the value itself, so the engine need not test it again.
      pInfo->aConstraintUsage[i].omit = 1;
      pInfo->idxNum = c.iColumn == 0 ? 1 : 2;
      // String literals, so they must not be freed. They appear in EXPLAIN QUERY PLAN as "INDEX
      // 1:k-eq" and "INDEX 2:rowid-eq".
      pInfo->idxStr = (char *)(c.iColumn == 0 ? "k-eq" : "rowid-eq");
      pInfo->estimatedCost = 1;
      break;
    }
  }
  // Holds under every plan, because kvFilter collects rowids in the ascending order of the map. A
  // descending term is left for the engine to sort.
  if (pInfo->nOrderBy == 1 && pInfo->aOrderBy[0].iColumn == -1 && !pInfo->aOrderBy[0].desc) {
    pInfo->orderByConsumed = 1;
  }
  return BRIMLA_OK;
}

// Releases the instance but keeps its store, so the rows are still there when the table is
// connected again.
int kvDisconnect(brimla3_vtab *p) {
  g.log.push_back("disconnect");
  gLiveTables.erase(p);
  delete (KvTable *)p;
  return BRIMLA_OK;
}
int kvDestroy(brimla3_vtab *p) {
  g.log.push_back("destroy");
  // Unlike a disconnect, this drops the rows as well. The name is read from the instance, so the
  // erase has to come before the delete.
  gStores.erase(((KvTable *)p)->name);
  gLiveTables.erase(p);
  delete (KvTable *)p;
  return BRIMLA_OK;
}
int kvOpen(brimla3_vtab *, brimla3_vtab_cursor **pp) {
  auto *c = new KvCursor();
  gLiveCursors.insert(c);
  *pp = &c->base;
  // Paired with the decrement in kvClose. A test expects 0 once its statements have ended.
  g.openCursors++;
  return BRIMLA_OK;
}
int kvClose(brimla3_vtab_cursor *p) {
  gLiveCursors.erase(p);
  delete (KvCursor *)p;
  g.openCursors--;
  return BRIMLA_OK;
}
// Looks the store up by the table's current name and creates an empty one on first use.
Store &storeOf(brimla3_vtab *p) { return gStores[((KvTable *)p)->name]; }

int kvFilter(brimla3_vtab_cursor *pCur, int idxNum, const char *, int argc, brimla3_value **argv) {
  auto *c = (KvCursor *)pCur;
  if (g.failFilter) {
    // The message goes on the table, not the cursor, and the engine reports it as the statement's
    // error.
    pCur->pVtab->zErrMsg = dupMessage("filter refused");
    return BRIMLA_ERROR;
  }
  g.filterArgs.clear();
  for (int i = 0; i < argc; i++) {
    const unsigned char *z = brimla3_value_text(argv[i]);
    g.filterArgs.push_back(z ? (const char *)z : "NULL");
  }
  // The same cursor is filtered again for each outer row of a join, so the previous matches and
  // position have to go.
  c->rowids.clear();
  c->i = 0;
  // In plan 1 the key is compared as text with the first argument, in plan 2 the rowid as an
  // integer. Plan 0 skips neither test's rows and collects them all.
  for (auto &[rowid, row] : storeOf(pCur->pVtab).rows) {
    if (idxNum == 1 && row.k != g.filterArgs[0]) continue;
    if (idxNum == 2 && rowid != brimla3_value_int64(argv[0])) continue;
    c->rowids.push_back(rowid);
  }
  return BRIMLA_OK;
}
int kvNext(brimla3_vtab_cursor *p) {
  ((KvCursor *)p)->i++;
  return BRIMLA_OK;
}
int kvEof(brimla3_vtab_cursor *p) {
  auto *c = (KvCursor *)p;
  return c->i >= c->rowids.size();
}
int kvColumn(brimla3_vtab_cursor *p, brimla3_context *ctx, int iCol) {
  auto *c = (KvCursor *)p;
  const long long rowid = c->rowids[c->i];
  const Row &row = storeOf(p->pVtab).rows[rowid];
  if (iCol == 0) brimla3_result_text(ctx, row.k.c_str(), -1, BRIMLA_TRANSIENT);
  if (iCol == 1) brimla3_result_int64(ctx, row.v);
  // The hidden column is not stored but derived: rowid 2 gives 20.
  if (iCol == 2) brimla3_result_int64(ctx, rowid * 10);
  return BRIMLA_OK;
}
int kvRowid(brimla3_vtab_cursor *p, brimla3_int64 *pRowid) {
  auto *c = (KvCursor *)p;
  *pRowid = c->rowids[c->i];
  return BRIMLA_OK;
}
// One argument means delete. Otherwise argv[0] is the old rowid, NULL for an insert, argv[1] the
// new rowid, NULL to have one chosen, and the column values follow from argv[2].
int kvUpdate(brimla3_vtab *p, int argc, brimla3_value **argv, brimla3_int64 *pRowid) {
  Store &s = storeOf(p);
  // Refused before the store is touched, so a failed write changes no row.
  if (g.failUpdate) {
    p->zErrMsg = dupMessage("update refused");
    return BRIMLA_CONSTRAINT;
  }
  if (argc == 1) {
    // Only deletes are logged. Inserts and updates leave no entry of their own, which the expected
    // logs of the transaction tests depend on.
    g.log.push_back("delete " + std::to_string(brimla3_value_int64(argv[0])));
    s.rows.erase(brimla3_value_int64(argv[0]));
    return BRIMLA_OK;
  }
  long long rowid = brimla3_value_type(argv[1]) == BRIMLA_NULL ? s.nextRowid
                                                               : brimla3_value_int64(argv[1]);
  // The old row goes before the new one is stored. Without this, an update that moves rowid 10 to
  // 1010 would leave the row under both.
  if (brimla3_value_type(argv[0]) != BRIMLA_NULL) s.rows.erase(brimla3_value_int64(argv[0]));
  const unsigned char *k = brimla3_value_text(argv[2]);
  s.rows[rowid] = Row{k ? (const char *)k : "", brimla3_value_int64(argv[3])};
  // Explicit rowids push the counter up too: after an insert at 10 the next automatic rowid is 11.
  if (rowid >= s.nextRowid) s.nextRowid = rowid + 1;
  *pRowid = rowid;
  return BRIMLA_OK;
}
int kvBegin(brimla3_vtab *p) {
  // Logged before the failure check, so a refused begin is recorded as well.
  g.log.push_back("begin");
  if (!g.failBegin) return BRIMLA_OK;
  p->zErrMsg = dupMessage("begin refused");
  return BRIMLA_ERROR;
}
int kvSync(brimla3_vtab *) {
  g.log.push_back("sync");
  return BRIMLA_OK;
}
int kvCommit(brimla3_vtab *) {
  g.log.push_back("commit");
  return BRIMLA_OK;
}
int kvRollback(brimla3_vtab *) {
  g.log.push_back("rollback");
  return BRIMLA_OK;
}
// The rows follow the table to its new name.
int kvRename(brimla3_vtab *p, const char *zNew) {
  // Logged before the refusal, so tests can see that the module was asked.
  g.log.push_back(std::string("rename ") + zNew);
  if (g.failRename) {
    p->zErrMsg = dupMessage("rename refused");
    return BRIMLA_ERROR;
  }
  auto *t = (KvTable *)p;
  // The rows are moved out and the old key erased before the new key is written. In this order
  // they survive even when both names are the same.
  Store moved = std::move(gStores[t->name]);
  gStores.erase(t->name);
  gStores[zNew] = std::move(moved);
  t->name = zNew;
  return BRIMLA_OK;
}
// Returns a fixed text that the built-in upper() would not produce, so a result shows which of the
// two ran.
void kvUpper(brimla3_context *ctx, int, brimla3_value **) {
  brimla3_result_text(ctx, "overloaded", -1, BRIMLA_STATIC);
}
int kvFindFunction(brimla3_vtab *, int nArg, const char *zName,
                   void (**pxFunc)(brimla3_context *, int, brimla3_value **), void **ppArg) {
  // Claims only upper with one argument, and the comparison is case-sensitive. SQL that says
  // UPPER(k) is expected to be overloaded too, so the name must arrive here in lower case.
  if (nArg != 1 || strcmp(zName, "upper") != 0) return 0;
  *pxFunc = kvUpper;
  *ppArg = nullptr;
  return 1;
}

// Create and connect are separate functions, as are destroy and disconnect, so the log shows which
// one the engine chose. Only destroy throws the rows away.
const brimla3_module kKvModule = {
    .iVersion = 1,
    .create = kvCreate,
    .connect = kvConnect,
    .bestIndex = kvBestIndex,
    .disconnect = kvDisconnect,
    .destroy = kvDestroy,
    .open = kvOpen,
    .close = kvClose,
    .filter = kvFilter,
    .next = kvNext,
    .eof = kvEof,
    .column = kvColumn,
    .rowid = kvRowid,
    .update = kvUpdate,
    .begin = kvBegin,
    .sync = kvSync,
    .commit = kvCommit,
    .rollback = kvRollback,
    .findFunction = kvFindFunction,
    .rename = kvRename,
};

// The same rows, but no update method (and nothing after it).
const brimla3_module kReadOnlyModule = {
    .iVersion = 1,
    .create = kvCreate,
    .connect = kvConnect,
    .bestIndex = kvBestIndex,
    .disconnect = kvDisconnect,
    .destroy = kvDestroy,
    .open = kvOpen,
    .close = kvClose,
    .filter = kvFilter,
    .next = kvNext,
    .eof = kvEof,
    .column = kvColumn,
    .rowid = kvRowid,
    .update = nullptr,
    .begin = nullptr,
    .sync = nullptr,
    .commit = nullptr,
    .rollback = nullptr,
    .findFunction = nullptr,
    .rename = nullptr,
};

void countDestructor(void *) { g.destructorCalls++; }

// ---- Fixture -------------------------------------------------------------------------

class VtabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both are process-wide and would otherwise carry knobs, logs and rows over from the previous
    // test.
    g = Knobs();
    gStores.clear();
    open();
  }
  void TearDown() override {
    // Closing comes first, so that the engine can release its cursors and tables. Only what is
    // still listed after that is deleted here.
    close();
    for (void *p : gLiveCursors) delete (KvCursor *)p;
    for (void *p : gLiveTables) delete (KvTable *)p;
    gLiveCursors.clear();
    gLiveTables.clear();
  }

  // Modules are registered per connection, so each open has to do it again. Passing false gives a
  // connection that knows the schema but not the module.
  void open(bool registerModules = true) {
    ASSERT_EQ(BRIMLA_OK, brimla3_open(dir.path("v.db").c_str(), &db));
    if (registerModules) {
      ASSERT_EQ(BRIMLA_OK, brimla3_create_module(db, "kv", &kKvModule, nullptr, nullptr));
      ASSERT_EQ(BRIMLA_OK, brimla3_create_module(db, "ro", &kReadOnlyModule, nullptr, nullptr));
    }
  }
  void close() {
    if (db) {
      EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
    }
    // Lets a test close the connection itself: the close() in TearDown then does nothing.
    db = nullptr;
  }
  void reopen(bool registerModules = true) {
    close();
    open(registerModules);
  }

  // OK, or the error message.
  std::string exec(const char *zSql) {
    char *zErr = nullptr;
    const int rc = brimla3_exec(db, zSql, nullptr, nullptr, &zErr);
    // When the engine gives no message the result is the plain word "error".
    std::string out = rc == BRIMLA_OK ? "ok" : (zErr ? zErr : "error");
    brimla3_free(zErr);
    return out;
  }
  // Rows joined by "|", one string per row; the error message on failure.
  std::vector<std::string> rows(const char *zSql) { return sqlRows(db, zSql); }
  // The detail column of EXPLAIN QUERY PLAN.
  std::string plan(const std::string &sql) {
    std::string out;
    for (const std::string &r : rows(("EXPLAIN QUERY PLAN " + sql).c_str())) {
      // The detail is the last column. For a row without "|", rfind gives npos and adding 1 wraps
      // to 0, so the whole string is kept. Several plan rows are joined without a separator.
      out += r.substr(r.rfind('|') + 1);
    }
    return out;
  }
  int count(const char *zEvent) {
    int n = 0;
    // Whole entries are compared, so "delete" alone would not count "delete 1".
    for (const auto &e : g.log) n += e == zEvent;
    return n;
  }

  TempDir dir;
  brimla3 *db = nullptr;
};

using Rows = std::vector<std::string>;

// ---- Creation, schema row, queries and plans -------------------------------------------

TEST_F(VtabTest, CreateStoresSchemaRowAndPassesArguments) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv(a, 'b c', f(x, y) z)"));
  // Arguments arrive as written, quotes included, and a comma inside parentheses does not split
  // one: f(x, y) z is a single argument.
  EXPECT_EQ((std::vector<std::string>{"kv", "main", "t", "a", "'b c'", "f(x, y) z"}),
            g.createArgs);
  EXPECT_EQ(1, count("create"));
  EXPECT_EQ(Rows{"table|t|t|0|CREATE VIRTUAL TABLE t USING kv(a, 'b c', f(x, y) z)"},
            rows("SELECT type, name, tbl_name, rootpage, sql FROM brimla_master"));
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE u USING kv"));
  EXPECT_EQ((std::vector<std::string>{"kv", "main", "u"}), g.createArgs);
  EXPECT_EQ(Rows{"CREATE VIRTUAL TABLE u USING kv"},
            rows("SELECT sql FROM brimla_master WHERE name = 'u'"));
  EXPECT_EQ("table t already exists", exec("CREATE VIRTUAL TABLE t USING kv"));
}

TEST_F(VtabTest, QueriesHiddenColumnsAndPlans) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv"));
  ASSERT_EQ("ok", exec("INSERT INTO t VALUES('a', 1); INSERT INTO t VALUES('b', 2);"
                       "INSERT INTO t(k, v) VALUES('a', 3)"));
  // The hidden column is left out of *, and lost its word in the type.
  EXPECT_EQ((Rows{"a|1", "b|2", "a|3"}), rows("SELECT * FROM t"));
  // extra can still be asked for by name. kvColumn computes it as ten times the rowid.
  EXPECT_EQ((Rows{"1|10", "2|20", "3|30"}), rows("SELECT rowid, extra FROM t"));
  EXPECT_EQ((Rows{"0|k|TEXT|0|NULL|0", "1|v|INTEGER|0|NULL|0"}), rows("PRAGMA table_info(t)"));

  EXPECT_EQ((Rows{"a|1", "a|3"}), rows("SELECT k, v FROM t WHERE k = 'a'"));
  EXPECT_EQ(std::vector<std::string>{"a"}, g.filterArgs);
  EXPECT_EQ("TABLE t VIRTUAL TABLE INDEX 1:k-eq", plan("SELECT * FROM t WHERE k = 'a'"));
  EXPECT_EQ((Rows{"b|2"}), rows("SELECT k, v FROM t WHERE rowid = 2"));
  EXPECT_EQ("TABLE t VIRTUAL TABLE INDEX 2:rowid-eq", plan("SELECT * FROM t WHERE rowid = 2"));
  // A constraint the module does not take is tested by the statement.
  EXPECT_EQ((Rows{"b|2", "a|3"}), rows("SELECT k, v FROM t WHERE v > 1"));
  // No constraint was taken, so idxNum is 0 and no idxStr follows the colon.
  EXPECT_EQ("TABLE t VIRTUAL TABLE INDEX 0:", plan("SELECT * FROM t WHERE v > 1"));
  // Rows already in rowid order need no sort; the reverse order is sorted.
  EXPECT_EQ("TABLE t VIRTUAL TABLE INDEX 0: ORDER BY", plan("SELECT * FROM t ORDER BY rowid"));
  EXPECT_EQ((Rows{"3", "2", "1"}), rows("SELECT rowid FROM t ORDER BY rowid DESC"));
  // A join whose inner loop filters the virtual table per outer row.
  ASSERT_EQ("ok", exec("CREATE TABLE keys(name); INSERT INTO keys VALUES('b'); "
                       "INSERT INTO keys VALUES('a')"));
  // The order follows keys: "b" is looked up first, then "a", which has two rows in rowid order.
  // Each outer row calls kvFilter with a new key.
  EXPECT_EQ((Rows{"b|2", "a|1", "a|3"}),
            rows("SELECT t.k, t.v FROM keys, t WHERE t.k = keys.name"));
  ASSERT_EQ("ok", exec("INSERT INTO keys VALUES('z')"));
  EXPECT_EQ((Rows{"b|2", "a|1", "a|3", "z|NULL"}),
            rows("SELECT keys.name, t.v FROM keys LEFT JOIN t ON t.k = keys.name"));
}

TEST_F(VtabTest, TemporaryVirtualTable) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE temp.tt USING kv(x)"));
  // The second argument names the database the table is created in, here temp.
  EXPECT_EQ((std::vector<std::string>{"kv", "temp", "tt", "x"}), g.createArgs);
  ASSERT_EQ("ok", exec("INSERT INTO tt VALUES('a', 1)"));
  EXPECT_EQ(Rows{"a|1"}, rows("SELECT * FROM temp.tt"));
  EXPECT_EQ(Rows{"tt|0"}, rows("SELECT name, rootpage FROM brimla_temp_master"));
  EXPECT_EQ(Rows{}, rows("SELECT name FROM brimla_master"));
  ASSERT_EQ("ok", exec("DROP TABLE tt"));
  EXPECT_EQ(1, count("destroy"));
}

// ---- Writes -------------------------------------------------------------------------------

TEST_F(VtabTest, InsertUpdateDeleteThroughUpdate) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv"));
  ASSERT_EQ("ok", exec("INSERT INTO t VALUES('a', 1)"));
  EXPECT_EQ(1, brimla3_last_insert_rowid(db));
  ASSERT_EQ("ok", exec("INSERT INTO t(rowid, k, v) VALUES(10, 'b', 2)"));
  EXPECT_EQ(10, brimla3_last_insert_rowid(db));
  ASSERT_EQ("ok", exec("INSERT INTO t(rowid, k, v) VALUES(NULL, 'c', 3)"));
  // A NULL rowid counts as none given. The insert at 10 had raised nextRowid to 11.
  EXPECT_EQ(11, brimla3_last_insert_rowid(db));
  // Reads and writes the same table. Rows 1 and 10 have v below 3, so two rows are added, "aa"
  // with 10 at rowid 12 and "bb" with 20 at rowid 13.
  ASSERT_EQ("ok", exec("INSERT INTO t SELECT k || k, v * 10 FROM t WHERE v < 3"));
  EXPECT_EQ(2, brimla3_changes(db));
  EXPECT_EQ((Rows{"1|a|1", "10|b|2", "11|c|3", "12|aa|10", "13|bb|20"}),
            rows("SELECT rowid, k, v FROM t"));

  ASSERT_EQ("ok", exec("UPDATE t SET v = v + 100 WHERE k = 'b'"));
  // After the first update v is 102 at rowid 10 and 20 at rowid 13. Both move up by 1000 and lose
  // their old rowids.
  ASSERT_EQ("ok", exec("UPDATE t SET rowid = rowid + 1000, k = k || '!' WHERE v >= 20"));
  EXPECT_EQ(2, brimla3_changes(db));
  EXPECT_EQ((Rows{"1|a|1", "11|c|3", "12|aa|10", "1010|b!|102", "1013|bb!|20"}),
            rows("SELECT rowid, k, v FROM t"));

  // Matches v 1 at rowid 1 and v 3 at rowid 11.
  ASSERT_EQ("ok", exec("DELETE FROM t WHERE v < 10"));
  EXPECT_EQ(2, brimla3_changes(db));
  EXPECT_EQ((Rows{"12|aa|10", "1010|b!|102", "1013|bb!|20"}), rows("SELECT rowid, k, v FROM t"));
  ASSERT_EQ("ok", exec("PRAGMA count_changes = 1"));
  // With count_changes on, the DELETE itself returns a row holding the number of rows removed.
  EXPECT_EQ(Rows{"3"}, rows("DELETE FROM t"));
  EXPECT_EQ(Rows{}, rows("SELECT * FROM t"));
}

TEST_F(VtabTest, ReadOnlyModuleAndFailingMethods) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE r USING ro"));
  // The module has no update method, so all three kinds of write are refused with the same
  // message.
  EXPECT_EQ("table r may not be modified", exec("INSERT INTO r VALUES('a', 1)"));
  EXPECT_EQ("table r may not be modified", exec("UPDATE r SET v = 1"));
  EXPECT_EQ("table r may not be modified", exec("DELETE FROM r"));
  EXPECT_EQ(Rows{}, rows("SELECT * FROM r"));

  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv"));
  g.failFilter = true;
  EXPECT_EQ(Rows{"error: filter refused"}, rows("SELECT * FROM t"));
  g.failFilter = false;
  // A planning failure is reported with the code's own text.
  g.failBestIndex = BRIMLA_CORRUPT;
  EXPECT_EQ(Rows{std::string("error: ") + brimla3_errstr(BRIMLA_CORRUPT)},
            rows("SELECT * FROM t WHERE k = 'a'"));
  g.failBestIndex = BRIMLA_OK;
  g.failUpdate = true;
  EXPECT_EQ("update refused", exec("INSERT INTO t VALUES('a', 1)"));
  g.failUpdate = false;
  g.failBegin = true;
  // The insert stops at the begin method, before kvUpdate can store anything. The last check of
  // this test therefore finds the table empty.
  EXPECT_EQ("begin refused", exec("INSERT INTO t VALUES('a', 1)"));
  g.failBegin = false;
  EXPECT_EQ(Rows{}, rows("SELECT * FROM t"));
}

// ---- Transactions --------------------------------------------------------------------

TEST_F(VtabTest, TransactionCallsBeginOnceThenSyncAndCommit) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv"));
  g.log.clear();
  ASSERT_EQ("ok", exec("BEGIN; INSERT INTO t VALUES('a', 1); INSERT INTO t VALUES('b', 2); "
                       "COMMIT"));
  // Two inserts but one begin: the module joins the transaction once. The inserts themselves are
  // not logged by kvUpdate.
  EXPECT_EQ((std::vector<std::string>{"begin", "sync", "commit"}), g.log);
  g.log.clear();
  ASSERT_EQ("ok", exec("DELETE FROM t WHERE k = 'a'"));
  // Outside an explicit transaction the single statement runs the whole cycle on its own.
  EXPECT_EQ((std::vector<std::string>{"begin", "delete 1", "sync", "commit"}), g.log);
}

TEST_F(VtabTest, RenameTellsTheModuleBeforeTheSchemaChanges) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv"));
  ASSERT_EQ("ok", exec("INSERT INTO t VALUES('a', 1)"));
  g.failRename = true;
  g.log.clear();
  EXPECT_EQ("rename refused", exec("ALTER TABLE t RENAME TO u"));
  // (The rollback also drops the schema in memory, which disconnects.)
  ASSERT_LE(3u, g.log.size());
  // Only the first three entries are compared, since the number of disconnects after them is not
  // what is being tested.
  EXPECT_EQ((std::vector<std::string>{"begin", "rename u", "rollback"}),
            std::vector<std::string>(g.log.begin(), g.log.begin() + 3));
  EXPECT_EQ(Rows{"t"}, rows("SELECT name FROM brimla_master"));
  EXPECT_EQ(Rows{"a|1"}, rows("SELECT * FROM t"));

  g.failRename = false;
  g.log.clear();
  ASSERT_EQ("ok", exec("ALTER TABLE t RENAME TO u"));
  // Entry 0 is the begin call, so the rename is at index 1.
  EXPECT_EQ("rename u", g.log.at(1));
  EXPECT_EQ(Rows{"u|CREATE VIRTUAL TABLE 'u' USING kv"},
            rows("SELECT name, sql FROM brimla_master"));
  // The new connection passes "u" to the constructor. The row is found only because kvRename moved
  // the store to that name.
  reopen();
  EXPECT_EQ(Rows{"a|1"}, rows("SELECT * FROM u"));

  // A module without a rename method: only the schema changes.
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE r USING ro"));
  g.log.clear();
  ASSERT_EQ("ok", exec("ALTER TABLE r RENAME TO r2"));
  // Both modules share their constructors, but this one has a null rename slot. kvRename would
  // have logged "rename r2".
  EXPECT_EQ(0, count("rename r2"));
  EXPECT_EQ(Rows{"r2"}, rows("SELECT name FROM brimla_master WHERE name LIKE 'r%'"));
}

TEST_F(VtabTest, RollbackReachesTheModule) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv"));
  g.log.clear();
  ASSERT_EQ("ok", exec("BEGIN; INSERT INTO t VALUES('a', 1); ROLLBACK"));
  // A rollback skips sync. kvRollback only logs, so this test looks at the calls and not at the
  // rows.
  EXPECT_EQ((std::vector<std::string>{"begin", "rollback"}), g.log);
  // The next transaction begins the module again.
  g.log.clear();
  ASSERT_EQ("ok", exec("INSERT INTO t VALUES('b', 2)"));
  EXPECT_EQ((std::vector<std::string>{"begin", "sync", "commit"}), g.log);
}

// ---- Drop, reopen and connect ----------------------------------------------------------

TEST_F(VtabTest, ReopenConnectsAndDropDestroys) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv(opt)"));
  ASSERT_EQ("ok", exec("INSERT INTO t VALUES('a', 1)"));
  reopen();
  // Cleared after the reopen, yet a connect is still counted below: the instance is built when the
  // table is first used, not when the database is opened.
  g.log.clear();
  EXPECT_EQ(Rows{"a|1"}, rows("SELECT * FROM t"));
  EXPECT_EQ(1, count("connect"));
  EXPECT_EQ(0, count("create"));
  EXPECT_EQ((std::vector<std::string>{"kv", "main", "t", "opt"}), g.createArgs);
  // Connected once per schema, not per statement.
  EXPECT_EQ(Rows{"a|1"}, rows("SELECT * FROM t"));
  EXPECT_EQ(1, count("connect"));

  ASSERT_EQ("ok", exec("DROP TABLE t"));
  EXPECT_EQ(1, count("destroy"));
  EXPECT_EQ(Rows{}, rows("SELECT name FROM brimla_master"));
  EXPECT_EQ(Rows{"error: no such table: t"}, rows("SELECT * FROM t"));
  reopen();
  EXPECT_EQ(Rows{"error: no such table: t"}, rows("SELECT * FROM t"));
}

TEST_F(VtabTest, ModuleMissingAfterReopen) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv"));
  // The schema row is still in the file, but nothing is registered under the name kv on this
  // connection.
  reopen(false);
  EXPECT_EQ(Rows{"error: no such module: kv"}, rows("SELECT * FROM t"));
  // Registered late, the module serves the table from then on.
  ASSERT_EQ(BRIMLA_OK, brimla3_create_module(db, "kv", &kKvModule, nullptr, nullptr));
  EXPECT_EQ(Rows{}, rows("SELECT * FROM t"));
}

// Every cursor is closed when its statement ends, and every instance is
// disconnected once the connection lets go of its tables.
TEST_F(VtabTest, CursorsAndInstancesAreReleased) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv; INSERT INTO t VALUES('a', 1)"));
  // Reopening makes the instance come from connect, and the cleared log leaves out the release of
  // the one made by CREATE. The connects and disconnects counted at the end then match one to one.
  reopen();
  g.log.clear();
  EXPECT_EQ(Rows{"a|1"}, rows("SELECT k, v FROM t"));
  brimla3_stmt *pStmt = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_prepare_v2(db, "SELECT * FROM t", -1, &pStmt, nullptr));
  // Finalized after a single step, before the scan has reported its end. The cursor must be closed
  // all the same.
  ASSERT_EQ(BRIMLA_ROW, brimla3_step(pStmt));
  ASSERT_EQ(BRIMLA_OK, brimla3_finalize(pStmt));
  EXPECT_EQ(0, g.openCursors);
  close();
  EXPECT_EQ(count("connect"), count("disconnect"));
}

// ---- Construction errors --------------------------------------------------------------

TEST_F(VtabTest, ConstructorErrors) {
  EXPECT_EQ("no such module: nosuch", exec("CREATE VIRTUAL TABLE t USING nosuch"));
  g.failConstruct = "bad arguments";
  EXPECT_EQ("bad arguments", exec("CREATE VIRTUAL TABLE t USING kv"));
  g.failConstruct = "-";
  EXPECT_EQ("vtable constructor failed: t", exec("CREATE VIRTUAL TABLE t USING kv"));
  g.failConstruct.clear();
  g.skipDeclare = true;
  EXPECT_EQ("vtable constructor did not declare schema: t",
            exec("CREATE VIRTUAL TABLE t USING kv"));
  g.skipDeclare = false;
  // A declaration that is not one plain CREATE TABLE is refused.
  const struct {
    const char *zDeclare;
    const char *zMessage;
  } kBad[] = {
      {"CREATE TABLE x(a", "near \"a\": syntax error"},
      {"CREATE VIEW x AS SELECT 1", "SQL logic error or missing database"},
      {"CREATE VIRTUAL TABLE x USING kv", "SQL logic error or missing database"},
  };
  for (const auto &c : kBad) {
    g.declare = c.zDeclare;
    // The statement reports only the generic text, because kvConstruct returns the declaration's
    // code without setting a message. The detailed reason is in declareMsg.
    EXPECT_EQ("vtable constructor failed: t", exec("CREATE VIRTUAL TABLE t USING kv"))
        << c.zDeclare;
    EXPECT_EQ(BRIMLA_ERROR, g.declareRc) << c.zDeclare;
    EXPECT_EQ(c.zMessage, g.declareMsg) << c.zDeclare;
  }
  g.declare = Knobs().declare;
  // Nothing of the failed statements stayed behind.
  EXPECT_EQ(Rows{}, rows("SELECT name FROM brimla_master"));
  // The same name works after all the refusals, so no half-made table is holding it.
  EXPECT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv"));
  // Outside a constructor the declaration is refused.
  EXPECT_EQ(BRIMLA_MISUSE, brimla3_declare_vtab(db, "CREATE TABLE x(a)"));
}

TEST_F(VtabTest, RefusedInSharedCacheMode) {
  // The connection is reopened after each change of the setting so that it takes effect. It is
  // switched off again before the end because it belongs to the process and would reach later
  // tests.
  close();
  brimla3_enable_shared_cache(1);
  open();
  EXPECT_EQ("Cannot use virtual tables in shared-cache mode",
            exec("CREATE VIRTUAL TABLE t USING kv"));
  close();
  brimla3_enable_shared_cache(0);
  open();
  EXPECT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv"));
}

TEST_F(VtabTest, ReplacingAModuleCallsTheOldDestructorOnce) {
  int a = 0;
  ASSERT_EQ(BRIMLA_OK, brimla3_create_module(db, "m", &kKvModule, &a, countDestructor));
  EXPECT_EQ(0, g.destructorCalls);
  // "M" replaces "m", so module names ignore case. The destructor of the replaced registration
  // runs at this point.
  ASSERT_EQ(BRIMLA_OK, brimla3_create_module(db, "M", &kKvModule, &a, countDestructor));
  EXPECT_EQ(1, g.destructorCalls);
  // The replacement is the module found under the name.
  EXPECT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING m"));
  EXPECT_EQ(1, count("create"));
  close();
  // Closing the connection runs the destructor of the replacement, which makes two calls for two
  // registrations.
  EXPECT_EQ(2, g.destructorCalls);
}

// A call whose first argument is a column of the table goes to the module's
// function when the module claims it, under the same name.
TEST_F(VtabTest, ModuleOverloadsFunctionsOnItsColumns) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv"));
  ASSERT_EQ(Rows{}, rows("SELECT * FROM t"));
  TableDef *pTab = brimla3TableFind(db, "t", "main");
  ASSERT_NE(nullptr, pTab);
  FunctionDef *pUpper = brimla3FindFunction(db, "UPPER", 5, 1, BRIMLA_UTF8, 0);
  ASSERT_NE(nullptr, pUpper);
  // A hand-made node: only the operator and the table are set, the rest is zero. The zero column
  // number refers to k.
  ExprNode column = {};
  column.op = TK_COLUMN_REF;
  column.pTab = pTab;
  FunctionDef *pNew = brimla3VtabOverloadFunction(db, pUpper, 1, &column);
  ASSERT_NE(pUpper, pNew);
  EXPECT_EQ(kvUpper, pNew->xFunc);
  EXPECT_EQ(1, pNew->ephemeral);
  EXPECT_STREQ("upper", pNew->zName);
  // The overload is a separate copy marked ephemeral, so the test frees it. The registered
  // definition pUpper is not to be freed here.
  brimla3_free(pNew);
  // Another argument count, or an argument that is no such column: unchanged.
  EXPECT_EQ(pUpper, brimla3VtabOverloadFunction(db, pUpper, 2, &column));
  ExprNode literal = {};
  literal.op = TK_STRING_LIT;
  EXPECT_EQ(pUpper, brimla3VtabOverloadFunction(db, pUpper, 1, &literal));
}

// The same through SQL.
TEST_F(VtabTest, OverloadedFunctionInSql) {
  ASSERT_EQ("ok", exec("CREATE VIRTUAL TABLE t USING kv; INSERT INTO t VALUES('a', 1)"));
  // Only the call on a column of t is overloaded. upper('a') in the same statement still runs the
  // built-in.
  EXPECT_EQ(Rows{"overloaded|A"}, rows("SELECT upper(k), upper('a') FROM t"));
  EXPECT_EQ(Rows{"overloaded"}, rows("SELECT UPPER(k) FROM t"));
  // This k comes from a subquery and not from the virtual table, so the built-in is used although
  // the name matches.
  EXPECT_EQ(Rows{"A"}, rows("SELECT upper(k) FROM (SELECT 'a' AS k)"));
}

// Every allocation of each statement on a virtual table fails in turn: the
// statement succeeds or reports BRIMLA_NOMEM, nothing leaks, and the table
// still works afterwards.
TEST(VtabOutOfMemory, EveryStatementFailsCleanly) {
  const char *const kScript[] = {
      "CREATE VIRTUAL TABLE t USING kv(a)",
      "INSERT INTO t VALUES('a', 1)",
      "SELECT * FROM t WHERE k = 'a'",
      "UPDATE t SET v = v + 1",
      "DELETE FROM t WHERE v > 1",
      "DROP TABLE t",
  };
  const int nScript = (int)(sizeof(kScript) / sizeof(kScript[0]));
  // Each statement needs those before it: step 3, the UPDATE, is tested on a table that steps 0 to
  // 2 have created, filled and read.
  for (int iStep = 0; iStep < nScript; iStep++) {
    const char *zSql = kScript[iStep];
    AllocFaultLoop loop;
    loop.run([&](int) {
      // The body runs many times, so each run starts from empty stores and a new connection.
      g = Knobs();
      gStores.clear();
      brimla3 *db = nullptr;
      {
        // Opening, registering and the earlier statements are only preparation. Faults are
        // suspended so that they hit just the statement under test.
        AllocFaultSuspend suspend;
        ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
        ASSERT_EQ(BRIMLA_OK, brimla3_create_module(db, "kv", &kKvModule, nullptr, nullptr));
        for (int i = 0; i < iStep; i++) {
          ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, kScript[i], nullptr, nullptr, nullptr));
        }
      }
      const int rc = brimla3_exec(db, zSql, nullptr, nullptr, nullptr);
      // The planner reports a planning record it cannot allocate as a
      // compile error of its own.
      const bool plannerOom = rc == BRIMLA_ERROR && !strcmp(brimla3_errmsg(db), "out of memory");
      EXPECT_TRUE(rc == BRIMLA_OK || rc == BRIMLA_NOMEM || plannerOom)
          << zSql << ": " << brimla3_errmsg(db);
      {
        AllocFaultSuspend suspend;
        // The table exists exactly when it should, and can be read.
        const bool exists = iStep == 0           ? rc == BRIMLA_OK
                            : iStep == nScript - 1 ? rc != BRIMLA_OK
                                                   : true;
        const int rcRead = brimla3_exec(db, "SELECT * FROM t", nullptr, nullptr, nullptr);
        EXPECT_EQ(exists ? BRIMLA_OK : BRIMLA_ERROR, rcRead)
            << zSql << ": " << brimla3_errmsg(db);
        EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
      }
      // Frees objects the engine did not hand back. The sets must be emptied afterwards, or the
      // next run would delete the same pointers again.
      for (void *p : gLiveCursors) delete (KvCursor *)p;
      for (void *p : gLiveTables) delete (KvTable *)p;
      gLiveCursors.clear();
      gLiveTables.clear();
    });
  }
}

// ---- Pieces ----------------------------------------------------------------------------

TEST(VtabHiddenType, WordRule) {
  struct Case {
    const char *in;
    const char *out;
    int hidden;
  };
  // HIDDEN counts only as a whole word and in any case, and it takes one adjoining space with it:
  // "a HIDDEN b" becomes "a b".
  const Case kCases[] = {
      {"INTEGER HIDDEN", "INTEGER", 1}, {"HIDDEN INTEGER", "INTEGER", 1},
      {"hidden", "", 1},                {"a HIDDEN b", "a b", 1},
      {"HIDDENX", "HIDDENX", 0},        {"XHIDDEN", "XHIDDEN", 0},
      {"INTEGER", "INTEGER", 0},        {"", "", 0},
  };
  for (const Case &c : kCases) {
    // The function edits the text in place, so each literal is copied into a writable buffer
    // first. The longest input has 14 characters.
    char buf[32];
    strcpy(buf, c.in);
    EXPECT_EQ(c.hidden, brimla3VtabHiddenType(buf)) << c.in;
    EXPECT_STREQ(c.out, buf) << c.in;
  }
}

}  // namespace
