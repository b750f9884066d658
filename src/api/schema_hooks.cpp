// Where open, close and rollback reach into layers that keep their own state:
// the in-memory schema catalogue and the virtual-table registry.
//
// These are the connection layer's side of those calls. The schema catalogue
// will own brimla3SchemaGet, brimla3SchemaFree and brimla3ResetInternalSchema
// (and the virtual-table layer the other two) once it exists; until then no
// catalogue, module or virtual-table transaction can exist, so there is
// nothing to create or discard beyond what is done here.
#include "api/api.h"
#include "util/hash.h"

SchemaCatalog *brimla3SchemaGet(Connection *, Btree *) {
  // No catalogue records yet: a slot's schema pointer stays null, which every
  // caller treats as "nothing loaded".
  return nullptr;
}

void brimla3SchemaFree(SchemaCatalog *) {}

void brimla3ResetInternalSchema(Connection *db, int iDb) {
  if (iDb == 0) db->flags &= ~CONN_INTERN_CHANGES;
}

void brimla3VtabRollbackAll(Connection *) {}

void brimla3FreeModules(Connection *db) {
  // Nothing can register a module yet, so the table holds no records.
  brimla3HashClear(&db->modules);
}
