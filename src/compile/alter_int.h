// ALTER TABLE: the helpers its two statement files share.
#pragma once

#include "compile/compile.h"

// Authorizer action code of ALTER TABLE (arguments: database, table).
constexpr int BRIMLA_ALTER_TABLE_ACTION = 26;

// Non-zero for a name of the engine's own objects ("brimla_" and at least
// one more character, ASCII case ignored).
int brimla3AlterIsInternalName(const char *zName);

// The WHERE condition "name=... OR name=..." over the temp database's
// triggers on pTab when pTab is in another database; null when there are
// none (or memory ran out: mallocFailed is then set). Free with brimla3_free.
char *brimla3AlterTempTriggerCondition(ParseContext *pParse, TableDef *pTab);

// Code that takes pTab and its triggers out of memory and reads back the
// schema rows of database iDb whose tbl_name is zName, then (zTempWhere not
// null) the temp database's rows matching zTempWhere. The caller keeps
// zTempWhere.
void brimla3AlterReloadCode(ParseContext *pParse, TableDef *pTab, int iDb, const char *zName,
                            const char *zTempWhere);
