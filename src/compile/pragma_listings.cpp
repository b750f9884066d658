// PRAGMA: schema listings (table_info, index_info, index_list,
// database_list, collation_list, foreign_key_list).
//
// Each listing names its result columns, then emits one row at a time: one
// instruction per column into registers 1 upward and a ResultRow. A name
// that matches nothing lists nothing; it is no error.
#include "api/registry.h"
#include "btree/btree.h"
#include "compile/build.h"
#include "compile/pragma.h"
#include "compile/schema.h"
#include "util/hash.h"
#include "vm/opcodes.h"
#include "vm/vdbe.h"

namespace {

// Builds one result row column by column.
class RowEmitter {
 public:
  RowEmitter(PragmaRun &run, int nCol) : run_(run), nCol_(nCol) {
    if (run.pParse->nMem < nCol) run.pParse->nMem = nCol;
  }
  RowEmitter &integer(int value) {
    brimla3VdbeAddOp2(run_.v, OP_Integer, value, next());
    return *this;
  }
  // A text the program must copy (it may not outlive the schema).
  RowEmitter &text(const char *z) {
    if (!z) return null();
    brimla3VdbeAddOp4(run_.v, OP_String8, 0, next(), 0, z, 0);
    return *this;
  }
  // A text of n bytes, not terminated.
  RowEmitter &text(const char *z, int n) {
    if (!z) return null();
    if (n <= 0) {
      brimla3VdbeAddOp4(run_.v, OP_String8, 0, next(), 0, "", P4_STATIC);
    } else {
      brimla3VdbeAddOp4(run_.v, OP_String8, 0, next(), 0, z, n);
    }
    return *this;
  }
  RowEmitter &null() {
    brimla3VdbeAddOp2(run_.v, OP_Null, 0, next());
    return *this;
  }
  void emit() {
    brimla3VdbeAddOp2(run_.v, OP_ResultRow, 1, nCol_);
    iCol_ = 0;
  }

 private:
  int next() { return ++iCol_; }
  PragmaRun &run_;
  int nCol_;
  int iCol_ = 0;
};

// The database to search for the object named by the value: any database
// when the pragma names none, else the one named (also "main", so that a
// temporary object of the same name does not answer for it).
const char *valueDatabase(const PragmaRun &run) {
  return run.iDb || run.hasQualifier ? run.pSlot->zName : nullptr;
}

// The table named by the value, with its column list known; null when there
// is none.
TableDef *valueTable(PragmaRun &run) {
  if (!run.zValue) return nullptr;
  TableDef *pTab = brimla3TableFind(run.db, run.zValue, valueDatabase(run));
  if (pTab && brimla3ViewColumns(run.pParse, pTab)) return nullptr;
  return pTab;
}

}  // namespace

PragmaNext brimla3PragmaTableInfo(PragmaRun &run) {
  TableDef *pTab = valueTable(run);
  if (!pTab) return PragmaNext::CommonEnd;
  static const char *const azCol[] = {"cid", "name", "type", "notnull", "dflt_value", "pk"};
  brimla3PragmaColumns(run, 6, azCol);
  RowEmitter row(run, 6);
  int cid = 0;
  for (int i = 0; i < pTab->nCol; i++) {
    const ColumnDef &col = pTab->aCol[i];
    if (col.isHidden) continue;
    row.integer(cid++).text(col.zName).text(col.zType ? col.zType : "");
    row.integer(col.notNull);
    if (col.pDflt && col.pDflt->span.z) {
      row.text(col.pDflt->span.z, (int)col.pDflt->span.n);
    } else {
      row.null();
    }
    row.integer(col.isPrimKey ? 1 : 0).emit();
  }
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaIndexInfo(PragmaRun &run) {
  if (!run.zValue) return PragmaNext::CommonEnd;
  IndexDef *pIdx = brimla3IndexFind(run.db, run.zValue, valueDatabase(run));
  if (!pIdx) return PragmaNext::CommonEnd;
  static const char *const azCol[] = {"seqno", "cid", "name"};
  brimla3PragmaColumns(run, 3, azCol);
  RowEmitter row(run, 3);
  TableDef *pTab = pIdx->pTable;
  for (int i = 0; i < pIdx->nColumn; i++) {
    int cid = pIdx->aiColumn[i];
    row.integer(i).integer(cid).text(pTab->aCol[cid].zName).emit();
  }
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaIndexList(PragmaRun &run) {
  TableDef *pTab = valueTable(run);
  if (!pTab || !pTab->pIndex) return PragmaNext::CommonEnd;
  static const char *const azCol[] = {"seq", "name", "unique"};
  brimla3PragmaColumns(run, 3, azCol);
  RowEmitter row(run, 3);
  int seq = 0;
  for (IndexDef *pIdx = pTab->pIndex; pIdx; pIdx = pIdx->pNext) {
    row.integer(seq++).text(pIdx->zName).integer(pIdx->onError != ON_ERROR_NONE).emit();
  }
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaDatabaseList(PragmaRun &run) {
  static const char *const azCol[] = {"seq", "name", "file"};
  brimla3PragmaColumns(run, 3, azCol);
  RowEmitter row(run, 3);
  Connection *db = run.db;
  for (int i = 0; i < db->dbCount; i++) {
    DbSlot *pSlot = &db->dbSlots[i];
    if (!pSlot->pBt) continue;
    row.integer(i).text(pSlot->zName).text(btree_get_filename(pSlot->pBt)).emit();
  }
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaCollationList(PragmaRun &run) {
  static const char *const azCol[] = {"seq", "name"};
  brimla3PragmaColumns(run, 2, azCol);
  RowEmitter row(run, 2);
  int seq = 0;
  for (HashElem *p = brimla3HashFirst(&run.db->collations); p; p = brimla3HashNext(p)) {
    CollSeq *pColl = (CollSeq *)brimla3HashData(p);
    row.integer(seq++).text(pColl->zName).emit();
  }
  return PragmaNext::CommonEnd;
}

PragmaNext brimla3PragmaForeignKeyList(PragmaRun &run) {
  TableDef *pTab = valueTable(run);
  if (!pTab || !pTab->pFKey) return PragmaNext::CommonEnd;
  static const char *const azCol[] = {"id", "seq", "table", "from", "to"};
  brimla3PragmaColumns(run, 5, azCol);
  RowEmitter row(run, 5);
  int id = 0;
  for (ForeignKeyDef *pFk = pTab->pFKey; pFk; pFk = pFk->pNextFrom, id++) {
    for (int j = 0; j < pFk->nCol; j++) {
      const ForeignKeyColumn &col = pFk->aCol[j];
      row.integer(id).integer(j).text(pFk->zTo).text(pTab->aCol[col.iFrom].zName);
      row.text(col.zCol).emit();
    }
  }
  return PragmaNext::CommonEnd;
}
