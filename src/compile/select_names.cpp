// Describing a query's result: the column names and declared types a caller
// sees, the origin of a result column, a TableDef for a result (subqueries
// in FROM, views, CREATE TABLE ... AS SELECT), and masking unused columns.
#include <cstring>

#include "api/api.h"
#include "api/connection.h"
#include "api/registry.h"
#include "compile/schema.h"
#include "compile/select.h"
#include "util/ctype.h"
#include "util/mem.h"
#include "util/printf.h"
#include "vm/value.h"
#include "vm/vdbe.h"

// ---- Origin of a result column ------------------------------------------------------

// The name of the database slot that holds pSchema, or null.
static const char *namesSchemaDbName(Connection *db, const SchemaCatalog *pSchema) {
  if (!db || !pSchema) return nullptr;
  // The match is by pointer identity, so the answer is the slot that currently holds this very
  // catalog object.
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pSchema == pSchema) return db->dbSlots[i].zName;
  }
  return nullptr;
}

// Returns the declared type of pExpr and, through the out pointers, the database, table and column
// it comes from. It recurses through subqueries until it reaches a column of a stored table: for
// SELECT y FROM (SELECT x AS y FROM t), y leads to column x of t. An expression that is neither a
// column nor a scalar subquery has no origin, so all four answers are null.
const char *brimla3ColumnOrigin(NameContext *pNC, const ExprNode *pExpr, const char **pzDb,
                                const char **pzTab, const char **pzCol) {
  const char *zType = nullptr, *zDb = nullptr, *zTab = nullptr, *zCol = nullptr;
  if (pExpr && pNC) {
    // A scalar subquery takes the origin of its first result column. Its FROM list becomes a new
    // innermost scope chained to pNC, so a correlated column inside it can still be found in the
    // outer query.
    if (pExpr->op == TK_SELECT && pExpr->pSelect && pExpr->pSelect->pEList &&
        pExpr->pSelect->pEList->nExpr > 0) {
      NameContext sNC{};
      sNC.pParse = pNC->pParse;
      sNC.pSrcList = pExpr->pSelect->pSrc;
      sNC.pNext = pNC;
      zType = brimla3ColumnOrigin(&sNC, pExpr->pSelect->pEList->a[0].pExpr, &zDb, &zTab, &zCol);
    } else if (pExpr->op == TK_COLUMN_REF || pExpr->op == TK_AGG_COLUMN) {
      const FromItem *pFound = nullptr;
      // Scopes are searched from the innermost outwards, and the first item with the cursor ends
      // the search.
      for (NameContext *pScope = pNC; pScope && !pFound; pScope = pScope->pNext) {
        const FromList *pSrc = pScope->pSrcList;
        for (int j = 0; pSrc && j < pSrc->nSrc; j++) {
          if (pSrc->a[j].iCursor == pExpr->iTable) {
            pFound = &pSrc->a[j];
            break;
          }
        }
      }
      int iCol = pExpr->iColumn;
      if (!pFound || !pFound->pTab) {
        // NEW and OLD rows of a trigger, or an unknown cursor.
        zType = "TEXT";
      } else if (pFound->pSelect) {
        // This test comes before the one for a stored table because an item read from a view has
        // both a TableDef and a subquery. Going through the subquery reports the underlying table
        // rather than the view. A column index outside the result list leaves everything null.
        const SelectStmt *pS = pFound->pSelect;
        if (iCol >= 0 && pS->pEList && iCol < pS->pEList->nExpr) {
          NameContext sNC{};
          sNC.pParse = pNC->pParse;
          sNC.pSrcList = pS->pSrc;
          sNC.pNext = pNC;
          zType = brimla3ColumnOrigin(&sNC, pS->pEList->a[iCol].pExpr, &zDb, &zTab, &zCol);
        }
      } else if (pFound->pTab->pSchema) {
        const TableDef *pTab = pFound->pTab;
        // A negative column index means the row id. If the table has a column that stands for it,
        // that column's name and type are reported: with iPKey 0, index -1 becomes column 0. With
        // iPKey -1 the index stays negative and the answer is "rowid" of type INTEGER.
        if (iCol < 0) iCol = pTab->iPKey;
        if (iCol < 0) {
          zType = "INTEGER";
          zCol = "rowid";
        } else if (iCol < pTab->nCol) {
          zType = pTab->aCol[iCol].zType;
          zCol = pTab->aCol[iCol].zName;
        }
        zTab = pTab->zName;
        zDb = namesSchemaDbName(pNC->pParse ? pNC->pParse->db : nullptr, pTab->pSchema);
      }
    }
  }
  // The out parameters are written on every path, with null for an unknown origin, so a caller
  // need not initialise them and may pass null for those it does not want.
  if (pzDb) *pzDb = zDb;
  if (pzTab) *pzTab = zTab;
  if (pzCol) *pzCol = zCol;
  return zType;
}

// ---- Column names of a statement --------------------------------------------------------

// The FROM item on cursor iCursor, or null.
static const FromItem *namesItemOfCursor(const FromList *pSrc, int iCursor) {
  for (int j = 0; pSrc && j < pSrc->nSrc; j++) {
    if (pSrc->a[j].iCursor == iCursor) return &pSrc->a[j];
  }
  return nullptr;
}

// The name of result column i (allocated), or null when memory ran out.
static char *namesOfColumn(Connection *db, const FromList *pTabList, const ExprListItem *pItem,
                           int i) {
  const ExprNode *p = pItem->pExpr;
  // An explicit name wins over both column-name flags. Columns expanded from "*" also end here,
  // because prepareExpandItem gives each of them a name.
  if (pItem->zName) return brimla3DbStrDup(db, pItem->zName);
  const int fullNames = (db->flags & CONN_FULL_COLNAMES) != 0;
  const int shortNames = (db->flags & CONN_SHORT_COLNAMES) != 0;
  const FromItem *pFrom = nullptr;
  if (p && p->op == TK_COLUMN_REF && pTabList) pFrom = namesItemOfCursor(pTabList, p->iTable);
  if (pFrom && pFrom->pTab) {
    const TableDef *pTab = pFrom->pTab;
    int iCol = p->iColumn;
    if (iCol < 0) iCol = pTab->iPKey;
    const char *zCol = (iCol < 0 || iCol >= pTab->nCol) ? "rowid" : pTab->aCol[iCol].zName;
    // With neither flag set, the column is named by its source text, exactly as written. The
    // qualified form below is then reached only by a column without source text.
    if (!shortNames && !fullNames && p->span.z && p->span.n > 0) {
      return brimla3DbStrNDup(db, p->span.z, (int)p->span.n);
    }
    // Full names use the table's real name even if the item has an alias: for SELECT a.x FROM t AS
    // a the result is "t.x" with full names and "x" with short names alone. If both flags are set,
    // full names win here. Without either flag the alias is preferred, and the prefix appears only
    // when FROM has several items.
    if (fullNames || (!shortNames && pTabList->nSrc > 1)) {
      const char *zTab = pFrom->zAlias;
      if (fullNames || !zTab) zTab = pTab->zName;
      return brimla3MPrintf(db, "%s.%s", zTab, zCol);
    }
    return brimla3DbStrDup(db, zCol);
  }
  if (p && p->span.z && p->span.n > 0) return brimla3DbStrNDup(db, p->span.z, (int)p->span.n);
  // Generated names count from 1, so an unnamed expression at index 2 becomes "column3".
  return brimla3MPrintf(db, "column%d", i + 1);
}

void brimla3ColumnNames(ParseContext *pParse, FromList *pTabList, ExprList *pEList) {
  Connection *db = pParse->db;
  Statement *v = pParse->pVdbe;
  // Names are set once per statement: the first call to pass this test sets colNamesSet, and later
  // calls return here. The flag is set before the column count, so a failure there is not retried
  // either.
  if (!v || !pEList || pParse->colNamesSet || pParse->explain || db->mallocFailed) return;
  pParse->colNamesSet = 1;
  if (brimla3VdbeSetNumCols(v, pEList->nExpr) != BRIMLA_OK) return;
  NameContext sNC{};
  sNC.pParse = pParse;
  sNC.pSrcList = pTabList;
  for (int i = 0; i < pEList->nExpr; i++) {
    char *zName = namesOfColumn(db, pTabList, &pEList->a[i], i);
    if (!zName) return;
    // The name was allocated for this call and is handed over with P4_DYNAMIC, so it is not freed
    // here. The type below is not allocated: it is a literal or points into a column definition.
    brimla3VdbeSetColName(v, i, COLNAME_NAME, zName, P4_DYNAMIC);
    const char *zType = brimla3ColumnOrigin(&sNC, pEList->a[i].pExpr, nullptr, nullptr, nullptr);
    if (zType) brimla3VdbeSetColName(v, i, COLNAME_DECLTYPE, zType, 0);
  }
}

// ---- A result as a table -------------------------------------------------------------------

// Copies of a query (a view's query is always read through one) carry no
// source text. For a result column written as a plain name, "T.c" or "c",
// the text is rebuilt from the names before resolution turns them into
// column references. One entry per such column.
struct NamesWritten {
  // The node's address is the key, not its position in the list. Expanding "*" moves the nodes to
  // a new list, where their index can change: in SELECT *, c the node of c moves from index 1 to 3
  // if "*" yields three columns.
  const ExprNode *pExpr;
  char *zText;
};

// The text a name node was written as, or null.
static char *namesTextOfName(Connection *db, const ExprNode *p) {
  if (p->op == TK_IDENT && p->token.z) return brimla3DbStrNDup(db, p->token.z, (int)p->token.n);
  // Just two plain names joined by one dot qualify. In a longer chain the left operand is itself a
  // DOT node, so no text is recorded.
  if (p->op == TK_DOT && p->pLeft && p->pRight && p->pLeft->op == TK_IDENT &&
      p->pRight->op == TK_IDENT && p->pLeft->token.z && p->pRight->token.z) {
    return brimla3MPrintf(db, "%T.%T", &p->pLeft->token, &p->pRight->token);
  }
  return nullptr;
}

// Records the written names of the columns that have neither alias nor
// source text. *pn receives the count; null when there are none.
static NamesWritten *namesRememberWritten(Connection *db, const ExprList *pEList, int *pn) {
  *pn = 0;
  if (!pEList) return nullptr;
  NamesWritten *a = nullptr;
  for (int i = 0; i < pEList->nExpr; i++) {
    const ExprNode *p = pEList->a[i].pExpr;
    if (!p || pEList->a[i].zName || (p->span.z && p->span.n > 0)) continue;
    if (!a) {
      // The array is allocated on the first candidate and sized for the whole list, but filled
      // without gaps, so only the first *pn entries are valid. It can be non-null with a count of
      // zero, when no candidate was a plain name, and must still be released with
      // namesForgetWritten.
      a = (NamesWritten *)brimla3DbMallocZero(db, pEList->nExpr * (int)sizeof(NamesWritten));
      if (!a) return nullptr;
    }
    char *z = namesTextOfName(db, p);
    if (!z) continue;
    a[*pn].pExpr = p;
    a[*pn].zText = z;
    (*pn)++;
  }
  return a;
}

static void namesForgetWritten(NamesWritten *a, int n) {
  for (int i = 0; i < n; i++) brimla3_free(a[i].zText);
  brimla3_free(a);
}

// The name of column i of a result table, before duplicates are renamed.
static char *namesResultColumnName(Connection *db, const ExprListItem *pItem, int i,
                                   const NamesWritten *aWritten, int nWritten) {
  char *zName = nullptr;
  // The sources are tried in order: the alias, the source text, the name recorded before
  // resolution, and last a generated "columnN".
  if (pItem->zName) {
    zName = brimla3DbStrDup(db, pItem->zName);
  } else if (pItem->pExpr && pItem->pExpr->span.z && pItem->pExpr->span.n > 0) {
    zName = brimla3MPrintf(db, "%T", &pItem->pExpr->span);
  } else {
    for (int k = 0; k < nWritten && pItem->pExpr; k++) {
      if (aWritten[k].pExpr == pItem->pExpr) zName = brimla3DbStrDup(db, aWritten[k].zText);
    }
    if (!zName) zName = brimla3MPrintf(db, "column%d", i + 1);
  }
  // Source text and recorded names still carry the quotes they were written with, so a column
  // written as "my col" in double quotes gets the name my col.
  if (zName) brimla3Unquote(zName);
  return zName;
}

// Appends ":1", ":2", ... to zName until no earlier column has its name.
static char *namesMakeUnique(Connection *db, const TableDef *pTab, int nPrior, char *zName) {
  // The base length is taken once, so a new suffix replaces the previous one instead of being
  // added to it. For three columns named x, the third first becomes "x:1", clashes with the
  // second, and ends as "x:2".
  const int nBase = (int)strlen(zName);
  int cnt = 0;
  for (int j = 0; zName && j < nPrior; j++) {
    if (brimla3StrICmp(pTab->aCol[j].zName, zName) == 0) {
      char *zNew = brimla3MPrintf(db, "%.*s:%d", nBase, zName, ++cnt);
      brimla3_free(zName);
      zName = zNew;
      // The new name may equal a column already passed, so the comparison starts again from the
      // first one. When memory ran out zName is null and the loop ends.
      j = -1;
    }
  }
  return zName;
}

static TableDef *namesBuildResultTable(ParseContext *pParse, const char *zName,
                                       SelectStmt *pSelect, const NamesWritten *aWritten,
                                       int nWritten);

// Describes the result of pSelect as a new TableDef, or returns null on an error. For a compound
// query the names and types come from the arm at the end of the pPrior chain. The query is left
// resolved as a side effect.
TableDef *brimla3ResultTableDef(ParseContext *pParse, const char *zName, SelectStmt *pSelect) {
  Connection *db = pParse->db;
  if (!pSelect) return nullptr;
  while (pSelect->pPrior) pSelect = pSelect->pPrior;
  // The names must be recorded before the resolver rewrites the nodes. A query already resolved no
  // longer has them, so nothing is recorded for it.
  int nWritten = 0;
  NamesWritten *aWritten =
      pSelect->isResolved ? nullptr : namesRememberWritten(db, pSelect->pEList, &nWritten);
  if (brimla3SelectResolve(pParse, pSelect, nullptr)) {
    namesForgetWritten(aWritten, nWritten);
    return nullptr;
  }
  // The list is read only after resolution, because expanding "*" frees the old list and installs
  // a new one.
  ExprList *pEList = pSelect->pEList;
  TableDef *pTab = nullptr;
  if (pEList && !db->mallocFailed) pTab = namesBuildResultTable(pParse, zName, pSelect, aWritten,
                                                                nWritten);
  namesForgetWritten(aWritten, nWritten);
  return pTab;
}

// The TableDef of brimla3ResultTableDef, for a resolved query.
static TableDef *namesBuildResultTable(ParseContext *pParse, const char *zName,
                                       SelectStmt *pSelect, const NamesWritten *aWritten,
                                       int nWritten) {
  Connection *db = pParse->db;
  ExprList *pEList = pSelect->pEList;
  TableDef *pTab = (TableDef *)brimla3DbMallocZero(db, (int)sizeof(TableDef));
  if (!pTab) return nullptr;
  pTab->nRef = 1;
  // The zeroed memory would make column 0 the row id column; -1 says there is none.
  pTab->iPKey = -1;
  pTab->zName = zName ? brimla3DbStrDup(db, zName) : nullptr;
  // The extra element keeps the request above zero bytes for an empty result list.
  pTab->aCol = (ColumnDef *)brimla3DbMallocZero(db, (int)sizeof(ColumnDef) * (pEList->nExpr + 1));
  if (!pTab->aCol || (zName && !pTab->zName)) {
    brimla3TableDefFree(db, pTab);
    return nullptr;
  }
  NameContext sNC{};
  sNC.pParse = pParse;
  sNC.pSrcList = pSelect->pSrc;
  for (int i = 0; i < pEList->nExpr; i++) {
    ColumnDef *pCol = &pTab->aCol[i];
    const ExprNode *p = pEList->a[i].pExpr;
    char *zCol = namesResultColumnName(db, &pEList->a[i], i, aWritten, nWritten);
    // Only columns 0 to i-1 have names so far, so i is the number of names to compare with.
    if (zCol) zCol = namesMakeUnique(db, pTab, i, zCol);
    if (!zCol) {
      brimla3TableDefFree(db, pTab);
      return nullptr;
    }
    pCol->zName = zCol;
    // The count grows with the loop, so an early exit releases a table whose nCol covers just the
    // columns already named.
    pTab->nCol = i + 1;
    const char *zType = brimla3ColumnOrigin(&sNC, p, nullptr, nullptr, nullptr);
    if (zType) pCol->zType = brimla3DbStrDup(db, zType);
    pCol->affinity = brimla3ExprAffinityOf(p);
    if (!pCol->affinity) pCol->affinity = AFF_NONE;
    CollSeq *pColl = brimla3ExprCollSeqOf(pParse, p);
    if (pColl && pColl->zName) pCol->zColl = brimla3DbStrDup(db, pColl->zName);
  }
  pTab->nCol = pEList->nExpr;
  // The copies of types and collation names are not checked one by one. A failure among them shows
  // up here, and the whole table is dropped rather than returned with parts missing.
  if (db->mallocFailed) {
    brimla3TableDefFree(db, pTab);
    return nullptr;
  }
  return pTab;
}

// ---- Masking unused result columns ------------------------------------------------------

void brimla3SelectMask(ParseContext *pParse, SelectStmt *p, uint32_t mask) {
  // Bit i of mask stands for result column i, and a clear bit means it is unused. With mask 0x5
  // and four columns, columns 0 and 2 stay while 1 and 3 become NULL. DISTINCT queries are left
  // alone, because rows that differ only in a masked column would collapse into one.
  if (!p || p->pPrior || p->isDistinct || mask == 0xffffffffu) return;
  // The bits count columns after "*" is expanded, so the query must be resolved before the list is
  // indexed.
  if (brimla3SelectResolve(pParse, p, nullptr)) return;
  ExprList *pEList = p->pEList;
  // The mask has 32 bits, so columns from index 32 on are kept.
  for (int i = 0; pEList && i < pEList->nExpr && i < 32; i++) {
    if (mask & (1u << i)) continue;
    // The NULL node is created before the old expression is freed, so running out of memory leaves
    // the list with valid entries.
    ExprNode *pNull = brimla3ExprNew(pParse, TK_NULL, nullptr, nullptr, nullptr);
    if (!pNull) return;
    brimla3ExprFree(pParse->db, pEList->a[i].pExpr);
    pEList->a[i].pExpr = pNull;
  }
}
