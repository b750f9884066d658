/*
** A loadable extension used by the loader tests. It reaches the library only
** through the routine table. Built twice: the second copy (TEST_EXT_SECOND)
** registers its objects under names ending in "2", so that two different
** libraries can be loaded on one connection.
**
** Entry points:
**   brimla3_extension_init  registers the scalar function half(X) = X / 2
**                           and the collating sequence "reverse" (bytes in
**                           descending order), whose user data counts its
**                           destructor calls in ext_destroy_count.
**   ext_failing_init        registers nothing and fails with "boom 42".
**   ext_check_table         succeeds only when calls through the table reach
**                           the library (its version text, the connection's
**                           state); leaves a message behind on success, which
**                           the loader must free.
**   ext_destroy_count       (not an entry point) destructor calls so far.
*/
#include "brimla3ext.h"

#include <string.h>

BRIMLA_EXTENSION_INIT1

#ifdef TEST_EXT_SECOND
#define EXT_NAME(base) base "2"
#else
#define EXT_NAME(base) base
#endif

static int destroyCount = 0;

BRIMLA_EXTENSION_EXPORT int ext_destroy_count(void) { return destroyCount; }

static void halfFunc(brimla3_context *ctx, int argc, brimla3_value **argv) {
  (void)argc;
  brimla3_result_double(ctx, brimla3_value_double(argv[0]) / 2.0);
}

static int reverseCompare(void *pUser, int n1, const void *z1, int n2, const void *z2) {
  int n = n1 < n2 ? n1 : n2;
  int rc = memcmp(z1, z2, (size_t)n);
  (void)pUser;
  if (rc == 0) rc = n1 - n2;
  return -rc;
}

static void reverseDestroy(void *pUser) { (*(int *)pUser)++; }

BRIMLA_EXTENSION_EXPORT int brimla3_extension_init(brimla3 *db, char **pzErrMsg,
                                                   const brimla3_api_routines *pApi) {
  int rc;
  BRIMLA_EXTENSION_INIT2(pApi);
  (void)pzErrMsg;
  rc = brimla3_create_function(db, EXT_NAME("half"), 1, BRIMLA_UTF8, 0, halfFunc, 0, 0);
  if (rc != BRIMLA_OK) return rc;
  return brimla3_create_collation_v2(db, EXT_NAME("reverse"), BRIMLA_UTF8, &destroyCount,
                                     reverseCompare, reverseDestroy);
}

BRIMLA_EXTENSION_EXPORT int ext_failing_init(brimla3 *db, char **pzErrMsg,
                                             const brimla3_api_routines *pApi) {
  BRIMLA_EXTENSION_INIT2(pApi);
  (void)db;
  *pzErrMsg = brimla3_mprintf("boom %d", 42);
  return BRIMLA_ERROR;
}

BRIMLA_EXTENSION_EXPORT int ext_check_table(brimla3 *db, char **pzErrMsg,
                                            const brimla3_api_routines *pApi) {
  BRIMLA_EXTENSION_INIT2(pApi);
  /* The library's own version and a round trip through its allocator. */
  if (strcmp(brimla3_libversion(), BRIMLA_VERSION) != 0) {
    *pzErrMsg = brimla3_mprintf("version %s", brimla3_libversion());
    return BRIMLA_ERROR;
  }
  if (brimla3_get_autocommit(db) != 1) {
    *pzErrMsg = brimla3_mprintf("autocommit %d", brimla3_get_autocommit(db));
    return BRIMLA_ERROR;
  }
  /* A message from a successful entry function is freed by the loader. */
  *pzErrMsg = brimla3_mprintf("ignored");
  return BRIMLA_OK;
}
