// ANALYZE: what the schema loader and the interpreter call.
#pragma once

struct Connection;

// Reads database iDb's brimla_stat1 rows into the row estimates of its
// indices (defaults first, for indices without a row). Answers BRIMLA_OK,
// or BRIMLA_NOMEM; an unreadable statistics table leaves the defaults.
int brimla3AnalysisLoad(Connection *db, int iDb);
