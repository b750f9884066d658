// PRAGMA: the record shared by the pragma compiler's files.
//
// pragma.cpp parses the statement, finds the pragma in the dispatch table
// and runs the common start and end; the handlers live in
// pragma_settings.cpp (settings and cookies), pragma_listings.cpp (schema
// listings) and pragma_integrity.cpp (the integrity check).
#pragma once

#include <cstdint>

#include "api/connection.h"
#include "compile/compile.h"

struct Statement;

// One PRAGMA being compiled.
struct PragmaRun {
  ParseContext *pParse;
  Connection *db;
  Statement *v;
  int iDb;                 // database slot the pragma applies to
  DbSlot *pSlot;
  int hasQualifier;        // a database name was written
  const Token *pNameTok;   // the pragma name as written (for labels)
  const char *zName;       // unquoted pragma name (owned by the caller)
  char *zValue;            // unquoted value text or null (owned; a handler may take it)
};

// What a handler answers: go on to the common end, or end the statement now.
enum class PragmaNext { CommonEnd, Stop };

// Boolean value of a text: leading digits, a boolean word, otherwise 1.
int brimla3PragmaBool(const char *z);
// Emits one integer result row with one column named zLabel.
void brimla3PragmaSingleInt(PragmaRun &run, const char *zLabel, int64_t value);
// Names the result columns of a listing (count and names).
void brimla3PragmaColumns(PragmaRun &run, int nCol, const char *const *azName);

// Handlers; each answers whether the common end follows.
PragmaNext brimla3PragmaDefaultCacheSize(PragmaRun &run);
PragmaNext brimla3PragmaPageSize(PragmaRun &run);
PragmaNext brimla3PragmaMaxPageCount(PragmaRun &run);
PragmaNext brimla3PragmaLockingMode(PragmaRun &run);
PragmaNext brimla3PragmaAutoVacuum(PragmaRun &run);
PragmaNext brimla3PragmaIncrementalVacuum(PragmaRun &run);
PragmaNext brimla3PragmaCacheSize(PragmaRun &run);
PragmaNext brimla3PragmaTempStore(PragmaRun &run);
PragmaNext brimla3PragmaTempStoreDirectory(PragmaRun &run);
PragmaNext brimla3PragmaSynchronous(PragmaRun &run);
// The option flags: answers false when the name is not one of them.
bool brimla3PragmaOptionFlag(PragmaRun &run);
PragmaNext brimla3PragmaTableInfo(PragmaRun &run);
PragmaNext brimla3PragmaIndexInfo(PragmaRun &run);
PragmaNext brimla3PragmaIndexList(PragmaRun &run);
PragmaNext brimla3PragmaDatabaseList(PragmaRun &run);
PragmaNext brimla3PragmaCollationList(PragmaRun &run);
PragmaNext brimla3PragmaForeignKeyList(PragmaRun &run);
PragmaNext brimla3PragmaCaseSensitiveLike(PragmaRun &run);
PragmaNext brimla3PragmaIntegrityCheck(PragmaRun &run);
PragmaNext brimla3PragmaEncoding(PragmaRun &run);
PragmaNext brimla3PragmaCookie(PragmaRun &run);
