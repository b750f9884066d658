/*
** A loadable extension that registers, through the routine table only, an
** aggregate count_text(X), a UTF-16 collating sequence "len16" (orders by
** length) and a one-column module "series" holding the rows 1..N, where N
** is the table's first argument (default 3). Module destructor calls are
** counted in qa5_module_gone.
*/
#include "brimla3ext.h"

#include <stdlib.h>
#include <string.h>

/* Pairs with BRIMLA_EXTENSION_INIT2 in the entry point, which hands over the routine table, so no
   callback may run before brimla3_extension_init. That function registers the aggregate, the
   collation and the module in turn and gives up at the first failure. A scan of the module opens a
   cursor, rewinds it in seriesFilter, then alternates seriesEof, seriesColumn and seriesNext until
   the counter passes the table's n. moduleGone belongs to the loaded library, not to a connection. */
BRIMLA_EXTENSION_INIT1

static int moduleGone = 0;
BRIMLA_EXTENSION_EXPORT int qa5_module_gone(void) { return moduleGone; }

static void countTextStep(brimla3_context *ctx, int argc, brimla3_value **argv) {
  /* The count is never set to zero here, so it relies on the context arriving zero-filled at the
     first row of a group and being the same memory for later rows. */
  int *n = (int *)brimla3_aggregate_context(ctx, sizeof(int));
  (void)argc;
  if (n && brimla3_value_type(argv[0]) == BRIMLA_TEXT) (*n)++;
}
static void countTextFinal(brimla3_context *ctx) {
  /* Size 0 asks for an existing context only; with no rows there is none, and the result is 0. */
  int *n = (int *)brimla3_aggregate_context(ctx, 0);
  brimla3_result_int(ctx, n ? *n : 0);
}

/* Equal lengths compare as equal whatever the text; the lengths 2, 4 and 6 sort 'c', 'bb', 'aaa'. */
static int len16Compare(void *p, int n1, const void *z1, int n2, const void *z2) {
  (void)p;
  (void)z1;
  (void)z2;
  return n1 - n2;
}

/* The base must stay the first member, because the callbacks cast between the two pointer types
   and free through the base. */
typedef struct {
  brimla3_vtab base;
  int n;
} Series;
typedef struct {
  brimla3_vtab_cursor base;
  int i;
} SeriesCursor;

static int seriesCreate(brimla3 *db, void *pAux, int argc, const char *const *argv,
                        brimla3_vtab **pp, char **pzErr) {
  Series *s;
  (void)pAux;
  (void)pzErr;
  if (brimla3_declare_vtab(db, "CREATE TABLE x(value INTEGER)") != BRIMLA_OK) return BRIMLA_ERROR;
  s = (Series *)brimla3_malloc(sizeof(Series));
  if (!s) return BRIMLA_NOMEM;
  memset(s, 0, sizeof(*s));
  /* The first three entries name the module, database and table, so series(4) has its 4 in
     argv[3]. Text that is no number gives 0 and an empty table. */
  s->n = argc > 3 ? atoi(argv[3]) : 3;
  *pp = &s->base;
  return BRIMLA_OK;
}
static int seriesDisconnect(brimla3_vtab *p) {
  brimla3_free(p);
  return BRIMLA_OK;
}
/* No constraint is claimed, so each scan yields 1..n and WHERE terms are left to the caller. */
static int seriesBestIndex(brimla3_vtab *p, brimla3_index_info *info) {
  (void)p;
  info->estimatedCost = 10;
  return BRIMLA_OK;
}
static int seriesOpen(brimla3_vtab *p, brimla3_vtab_cursor **pp) {
  SeriesCursor *c = (SeriesCursor *)brimla3_malloc(sizeof(SeriesCursor));
  (void)p;
  if (!c) return BRIMLA_NOMEM;
  memset(c, 0, sizeof(*c));
  *pp = &c->base;
  return BRIMLA_OK;
}
static int seriesClose(brimla3_vtab_cursor *c) {
  brimla3_free(c);
  return BRIMLA_OK;
}
static int seriesFilter(brimla3_vtab_cursor *c, int idxNum, const char *idxStr, int argc,
                        brimla3_value **argv) {
  (void)idxNum;
  (void)idxStr;
  (void)argc;
  (void)argv;
  ((SeriesCursor *)c)->i = 1;
  return BRIMLA_OK;
}
static int seriesNext(brimla3_vtab_cursor *c) {
  ((SeriesCursor *)c)->i++;
  return BRIMLA_OK;
}
static int seriesEof(brimla3_vtab_cursor *c) {
  return ((SeriesCursor *)c)->i > ((Series *)c->pVtab)->n;
}
static int seriesColumn(brimla3_vtab_cursor *c, brimla3_context *ctx, int i) {
  (void)i;
  brimla3_result_int(ctx, ((SeriesCursor *)c)->i);
  return BRIMLA_OK;
}
static int seriesRowid(brimla3_vtab_cursor *c, brimla3_int64 *r) {
  *r = ((SeriesCursor *)c)->i;
  return BRIMLA_OK;
}

/* Create and connect share one function, as do disconnect and destroy. The zero after seriesRowid
   leaves out the update method, which makes the table read-only. */
static const brimla3_module seriesModule = {
    1,          seriesCreate, seriesCreate, seriesBestIndex, seriesDisconnect, seriesDisconnect,
    seriesOpen, seriesClose,  seriesFilter, seriesNext,      seriesEof,        seriesColumn,
    seriesRowid, 0,           0,            0,               0,                0,
    0,          0};

static void seriesGone(void *p) {
  (void)p;
  moduleGone++;
}

BRIMLA_EXTENSION_EXPORT int brimla3_extension_init(brimla3 *db, char **pzErrMsg,
                                                   const brimla3_api_routines *pApi) {
  int rc;
  BRIMLA_EXTENSION_INIT2(pApi);
  (void)pzErrMsg;
  rc = brimla3_create_function(db, "count_text", 1, BRIMLA_ANY, 0, 0, countTextStep,
                               countTextFinal);
  if (rc == BRIMLA_OK) rc = brimla3_create_collation(db, "len16", BRIMLA_UTF16, 0, len16Compare);
  if (rc == BRIMLA_OK) rc = brimla3_create_module(db, "series", &seriesModule, 0, seriesGone);
  return rc;
}
