// brimla3_set_authorizer: installs the callback the compiler consults about
// every operation and column read of a statement (compile/auth.cpp).
#include "api/api.h"
#include "util/mutex.h"

int brimla3_set_authorizer(brimla3 *db,
                           int (*xAuth)(void *, int, const char *, const char *, const char *,
                                        const char *),
                           void *pUserData) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  db->xAuth = xAuth;
  db->pAuthArg = pUserData;
  // Programs compiled under the old rules must not run under the new ones:
  // each is compiled again before its next run.
  brimla3ExpirePreparedStatements(db);
  return BRIMLA_OK;
}
