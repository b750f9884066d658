// The schema catalogue from the inside: generated CREATE TABLE text and
// identifier quoting, and the objects that loading a CREATE text builds
// (row-id alias, foreign-key chains, unlinking).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/api.h"
#include "brimla3.h"
#include "compile/build.h"
#include "compile/schema.h"
#include "util/mem.h"

namespace {

// Sizes the buffer with the length function first, then cuts it to the length actually written,
// since the first figure may be larger than the text.
std::string quoted(const char *z) {
  std::string out((size_t)brimla3QuoteIdentLength(z), '\0');
  int n = brimla3QuoteIdent(out.data(), z);
  out.resize((size_t)n);
  return out;
}

TEST(QuoteIdent, QuotesOnlyWhatWouldNotReadBack) {
  // Quotes are needed for a keyword in any case, a leading digit, a character outside the
  // identifier set, and the empty name. An inner double quote is doubled, so a"b grows from three
  // characters to six.
  struct {
    const char *zIn, *zOut;
  } cases[] = {
      {"abc", "abc"},     {"_x9", "_x9"},           {"select", "\"select\""},
      {"1x", "\"1x\""},   {"a b", "\"a b\""},       {"a\"b", "\"a\"\"b\""},
      {"b+1", "\"b+1\""}, {"Group", "\"Group\""},   {"", "\"\""},
  };
  for (auto &c : cases) EXPECT_EQ(c.zOut, quoted(c.zIn)) << c.zIn;
}

// A TableDef with the given columns (name, type or null), freed by the caller.
TableDef *makeTable(const char *zName, std::initializer_list<std::pair<const char *, const char *>> cols) {
  TableDef *p = (TableDef *)brimla3MallocZero(sizeof(TableDef));
  p->zName = brimla3DbStrDup(nullptr, zName);
  p->nRef = 1;
  p->iPKey = -1;
  p->aCol = (ColumnDef *)brimla3MallocZero((int)(sizeof(ColumnDef) * cols.size()));
  for (auto &c : cols) {
    // nCol serves as the write index and as the final count; the array above was allocated for
    // exactly as many columns as are given.
    ColumnDef *pCol = &p->aCol[p->nCol++];
    pCol->zName = brimla3DbStrDup(nullptr, c.first);
    // A null type stays null, and the generated text then has the column name alone.
    pCol->zType = c.second ? brimla3DbStrDup(nullptr, c.second) : nullptr;
  }
  return p;
}

TEST(CreateTableText, OneLineBelowFiftyCharactersElseOneColumnPerLine) {
  TableDef *pShort = makeTable("t2", {{"a", "INTEGER"}, {"b+1", nullptr}});
  char *z = brimla3CreateTableText(nullptr, pShort, 0);
  EXPECT_STREQ("CREATE TABLE t2(a INTEGER,\"b+1\")", z);
  brimla3_free(z);
  // The last argument only adds the word TEMP. The caller owns each returned text and frees it
  // before asking for the next.
  z = brimla3CreateTableText(nullptr, pShort, 1);
  EXPECT_STREQ("CREATE TEMP TABLE t2(a INTEGER,\"b+1\")", z);
  brimla3_free(z);
  brimla3TableDefFree(nullptr, pShort);

  // 24 + 25 + 2 + 2 = 53 characters of names: one column per line.
  TableDef *pLong = makeTable("x", {{"c123456789012345678901", "TEXT"},
                                    {"d1234567890123456789012", nullptr}});
  z = brimla3CreateTableText(nullptr, pLong, 0);
  EXPECT_STREQ("CREATE TABLE x(\n  c123456789012345678901 TEXT,\n  d1234567890123456789012\n)", z);
  brimla3_free(z);
  brimla3TableDefFree(nullptr, pLong);
}

// Runs CREATE text the way the schema loader does: no code, objects only.
int loadText(Connection *db, int root, const char *zSql) {
  // While this flag is set, CREATE text builds catalogue objects without writing to the database.
  // It is cleared again even when the statement fails, so later statements run normally.
  db->loadingSchema = 1;
  db->initDb = 0;
  // The root page the loader would have read from the stored schema; the new table takes it as its
  // tnum.
  db->initRoot = root;
  int rc = brimla3_exec(db, zSql, nullptr, nullptr, nullptr);
  db->loadingSchema = 0;
  return rc;
}

TEST(Catalogue, LoadedTableAndItsForeignKeys) {
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
  ASSERT_EQ(BRIMLA_OK, loadText(db, 7,
                                "CREATE TABLE c(id INTEGER PRIMARY KEY, p REFERENCES par(x) "
                                "ON DELETE CASCADE, q, r, FOREIGN KEY(q, r) REFERENCES par(y, z) "
                                "DEFERRABLE INITIALLY DEFERRED, CHECK (q > 0))"));
  // A null database name searches all slots, and both the table name and the database name match
  // without regard to case.
  TableDef *pTab = brimla3TableFind(db, "C", nullptr);
  ASSERT_NE(nullptr, pTab);
  EXPECT_EQ(7, pTab->tnum);
  EXPECT_EQ(0, pTab->iPKey);
  EXPECT_EQ(4, pTab->nCol);
  // The two columns show the contrast: INTEGER gives 'd', while a column with no type gives 'b'.
  EXPECT_EQ('d', pTab->aCol[0].affinity);
  EXPECT_EQ('b', pTab->aCol[1].affinity);
  EXPECT_NE(nullptr, pTab->pCheck);
  EXPECT_EQ(pTab, brimla3TableFind(db, "c", "MAIN"));
  EXPECT_EQ(nullptr, brimla3TableFind(db, "c", "temp"));

  // Most recent first; both chained under the referenced name.
  ForeignKeyDef *pFKey = pTab->pFKey;
  // The table-level key on (q, r) was parsed last, so it heads the list, and the column-level key
  // on p follows through pNextFrom.
  ASSERT_NE(nullptr, pFKey);
  EXPECT_EQ(2, pFKey->nCol);
  EXPECT_EQ(1, pFKey->isDeferred);
  // iFrom is the position in the child table, and q is column 2. Its partner r is the second pair,
  // referring to z.
  EXPECT_EQ(2, pFKey->aCol[0].iFrom);
  EXPECT_STREQ("z", pFKey->aCol[1].zCol);
  ASSERT_NE(nullptr, pFKey->pNextFrom);
  EXPECT_EQ(ON_ERROR_CASCADE, pFKey->pNextFrom->deleteConf);
  // The key on p names an action for DELETE only, so the update action shows the default.
  EXPECT_EQ(ON_ERROR_RESTRICT, pFKey->pNextFrom->updateConf);
  SchemaCatalog *pSchema = db->dbSlots[0].pSchema;
  int nChain = 0;
  // The hash holds only the first key that refers to "par"; the others hang on it through pNextTo.
  // No table par exists, so the chain depends on the name alone.
  for (ForeignKeyDef *p = (ForeignKeyDef *)brimla3HashFind(&pSchema->fkeyHash, "par", 3); p;
       p = p->pNextTo) {
    nChain++;
  }
  EXPECT_EQ(2, nChain);

  // Removing the table must also take both of its keys out of the chain. Since no other key refers
  // to "par", the hash entry itself disappears. pTab and pFKey are dangling from here on.
  brimla3UnlinkAndDeleteTable(db, 0, "c");
  EXPECT_EQ(nullptr, brimla3TableFind(db, "c", nullptr));
  EXPECT_EQ(nullptr, brimla3HashFind(&pSchema->fkeyHash, "par", 3));
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
}

TEST(Catalogue, TempSlotIsSearchedFirstAndResetEmptiesEverything) {
  brimla3 *db = nullptr;
  ASSERT_EQ(BRIMLA_OK, brimla3_open(":memory:", &db));
  ASSERT_EQ(BRIMLA_OK, loadText(db, 2, "CREATE TABLE t(a)"));
  // Done by hand because loadText always loads into slot 0, and this t has to go into slot 1, the
  // temp database.
  db->loadingSchema = 1;
  db->initDb = 1;
  db->initRoot = 3;
  ASSERT_EQ(BRIMLA_OK, brimla3_exec(db, "CREATE TABLE t(b, c)", nullptr, nullptr, nullptr));
  db->loadingSchema = 0;
  db->initDb = 0;
  TableDef *pTab = brimla3TableFind(db, "t", nullptr);
  ASSERT_NE(nullptr, pTab);
  EXPECT_EQ(2, pTab->nCol);  // the temp one
  EXPECT_EQ(1, brimla3TableFind(db, "t", "main")->nCol);
  EXPECT_EQ(1, brimla3DbFindName(db, "TEMP", 4));
  EXPECT_EQ(-1, brimla3DbFindName(db, "nosuch", 6));

  brimla3SchemaReset(db, 1);
  // Resetting slot 1 drops only the temp table, so the same lookup now finds the one-column t of
  // main.
  EXPECT_EQ(1, brimla3TableFind(db, "t", nullptr)->nCol);
  brimla3SchemaReset(db, 0);
  EXPECT_EQ(nullptr, brimla3TableFind(db, "t", nullptr));
  EXPECT_FALSE(db->flags & CONN_INTERN_CHANGES);
  EXPECT_EQ(BRIMLA_OK, brimla3_close(db));
}

}  // namespace
