// The in-memory schema catalogue: one SchemaCatalog per database file, with
// its tables (and views), indices, triggers and foreign keys, and the lookups
// every compiler part uses to find objects by name.
//
// A SchemaCatalog belongs to its file's B-tree (shared by the connections on
// that file) or, for a temporary database not yet opened, to the connection's
// slot. It is rebuilt from the schema table after any schema change; compiled
// programs never keep pointers into it across a change because they expire.
#pragma once

#include <cstdint>

#include "compile/compile.h"
#include "util/hash.h"

struct Connection;
struct Btree;

// One foreign key of a table. Recorded and reported, never enforced.
struct ForeignKeyColumn {
  int iFrom;              // local column number
  char *zCol;             // referenced column name, or null (owned)
};
struct ForeignKeyDef {
  TableDef *pFrom;        // the owning table
  ForeignKeyDef *pNextFrom;  // next foreign key of that table
  char *zTo;              // referenced table name as written (owned)
  ForeignKeyDef *pNextTo; // next foreign key referring to the same name
  int nCol;
  ForeignKeyColumn *aCol; // nCol entries, allocated with the record
  uint8_t isDeferred;
  uint8_t updateConf;     // ON_ERROR_RESTRICT .. ON_ERROR_CASCADE, or 0
  uint8_t deleteConf;
  uint8_t insertConf;
};

// One index of a table. The record, its arrays and the texts they point to
// (zName, the collation names) are one allocation starting at the record;
// only zColAff is separate. brimla3IndexDefFree releases both.
struct IndexDef {
  char *zName;            // owned
  int nColumn;
  int *aiColumn;          // table column of each index column
  unsigned *aiRowEst;     // nColumn + 1 row estimates for the planner
  TableDef *pTable;
  int tnum;               // root page
  uint8_t onError;        // ON_ERROR_NONE for a non-unique index
  uint8_t autoIndex;      // made for a UNIQUE or PRIMARY KEY constraint
  uint8_t *aSortOrder;    // per column: 0 ascending, 1 descending
  char **azColl;          // per column: collation name
  SchemaCatalog *pSchema;
  IndexDef *pNext;        // next index of the same table (REPLACE ones last)
  char *zColAff;          // affinity string, made on demand (owned, separate)
};

// SchemaCatalog::flags
enum : uint16_t {
  SCHEMA_LOADED = 0x01,         // the schema table has been read
  SCHEMA_UNRESET_VIEWS = 0x02,  // some view's column list was computed
  SCHEMA_EMPTY = 0x04,          // the file has no schema yet
  SCHEMA_TRIGGERS_LEFT_OUT = 0x08,  // temp: a trigger's table was missing when read
};

struct SchemaCatalog {
  int schemaCookie;       // meta value 1 when loaded
  HashTable tableHash;    // TableDef by name (ASCII case ignored)
  HashTable indexHash;    // IndexDef by name
  HashTable triggerHash;  // TriggerDef by name
  HashTable fkeyHash;     // ForeignKeyDef chains by referenced table name
  TableDef *pSeqTab;      // the "brimla_sequence" table, if it exists
  uint8_t fileFormat;
  uint8_t enc;            // text encoding
  uint16_t flags;         // SCHEMA_*
  int cacheSize;
};

// The catalogue of a file, created empty on first use (owned by the
// B-tree), or a private one when pBt is null. Null when memory runs out.
SchemaCatalog *brimla3SchemaGet(Connection *db, Btree *pBt);
// Empties a catalogue (frees every object it holds), keeping the record.
void brimla3SchemaClear(void *pSchema);

// Names of the schema tables.
constexpr const char *SCHEMA_TABLE = "brimla_master";
constexpr const char *TEMP_SCHEMA_TABLE = "brimla_temp_master";
inline const char *brimla3SchemaTableName(int iDb) {
  return iDb == 1 ? TEMP_SCHEMA_TABLE : SCHEMA_TABLE;
}

// ---- Lookup ------------------------------------------------------------------

// The table or view zName in database zDb (any database when null: temp,
// main, then the attached ones in order). Null when missing.
TableDef *brimla3TableFind(Connection *db, const char *zName, const char *zDb);
IndexDef *brimla3IndexFind(Connection *db, const char *zName, const char *zDb);
// The slot whose name equals zName[0..n) (ASCII case ignored), searched from
// the last slot back; -1 when none.
int brimla3DbFindName(Connection *db, const char *zName, int n);
// The slot named by an unquoted copy of the Token; -1 when none.
int brimla3DbFind(Connection *db, const Token *pName);
// Splits a possibly qualified name: with a non-empty second Token the first
// names the database ("unknown database %T" otherwise, answering -1) and
// *ppUnqual is the second; else the slot being loaded (0 outside loading).
int brimla3TwoPartName(ParseContext *pParse, const Token *pName1, const Token *pName2,
                       const Token **ppUnqual);
// Refuses names reserved for the engine ("brimla_...") outside loading,
// nested parses and writable_schema. Answers BRIMLA_OK or BRIMLA_ERROR.
int brimla3CheckObjectName(ParseContext *pParse, const char *zName);

// ---- Changes ---------------------------------------------------------------

// Takes table zName out of database iDb's catalogue and frees it (with its
// indices and foreign-key links); marks the schema changed.
void brimla3UnlinkAndDeleteTable(Connection *db, int iDb, const char *zName);
void brimla3UnlinkAndDeleteIndex(Connection *db, int iDb, const char *zName);
// Every table and index of iDb with root page iFrom takes iTo.
void brimla3RootPageMoved(Connection *db, int iDb, int iFrom, int iTo);
// Discards the in-memory schema of slot iDb (iDb >= 1) or of every slot
// (iDb == 0); detached slots are dropped from the list; the
// uncommitted-changes mark is cleared.
void brimla3SchemaReset(Connection *db, int iDb);
// The schema changes made in memory are now permanent.
void brimla3SchemaCommit(Connection *db);
// Frees the computed column lists of every view of iDb.
void brimla3ViewResetAll(Connection *db, int iDb);

// A column's DEFAULT expression: a copy whose span is an owned copy of the
// source text (span.dyn set), so that listings can show it as written.
// brimla3ColumnDefaultFree releases both.
void brimla3ColumnDefaultFree(Connection *db, ExprNode *pDflt);
// Frees what a ColumnDef owns (name, default, type, collation), not the
// record itself.
void brimla3ColumnDefClear(Connection *db, ColumnDef *pCol);

// Frees an index record and its affinity string (not unlinking it).
void brimla3IndexDefFree(IndexDef *p);
// Frees a foreign-key list of one table (pNextFrom chain).
void brimla3ForeignKeyFreeAll(ForeignKeyDef *p);

// ---- Loading (schema_load.cpp) ------------------------------------------------

// State of loading one database: the schema-row procedure's context.
struct SchemaInitData {
  Connection *db;
  int iDb;                // database being loaded
  char **pzErrMsg;        // where the error message goes (engine allocator)
  int rc;                 // result of the rows seen so far
};

// The schema-row procedure, a brimla3_exec callback over the columns
// (name, rootpage, sql) of the schema table: re-creates one object in
// memory. pInit is a SchemaInitData. Answers non-zero to abort.
int brimla3SchemaRowCallback(void *pInit, int nCol, char **azValue, char **azColName);

// Loads the schema of every database not loaded yet (main and attached ones
// first, then temp). Nothing when a load is already in progress. Answers
// BRIMLA_OK or the failure, with its message in *pzErrMsg.
// REQUIRES: the connection's mutex is held.
int brimla3SchemaInit(Connection *db, char **pzErrMsg);

// The ParseSchema instruction's work: reads back the schema rows of database
// iDb matching the WHERE text zWhere into memory. Nothing when force is 0
// and the schema is not loaded. Answers BRIMLA_OK or the failure, with its
// message in *pzErrMsg.
int brimla3SchemaParseRows(Connection *db, int iDb, const char *zWhere, int force,
                           char **pzErrMsg);

// Compares the schema cookie of every database with a B-tree against its
// in-memory catalogue. Answers BRIMLA_OK, BRIMLA_SCHEMA (all in-memory
// schemas have then been discarded) or a read failure.
int brimla3SchemaCookiesCheck(Connection *db);

// Adds pTab (complete, built while loading) to its catalogue's table hash and
// its foreign keys to the foreign-key hash. Sets mallocFailed on failure.
void brimla3SchemaAddTable(Connection *db, TableDef *pTab);

// Frees a private catalogue of brimla3SchemaGet(db, nullptr) (slot 1).
void brimla3SchemaFree(SchemaCatalog *pSchema);
