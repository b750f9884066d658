// Where rollback and close reach into the virtual-table layer.
//
// Placeholders until that layer exists: no module can be registered and no
// virtual-table transaction can be open, so there is nothing to undo or free
// beyond what is done here.
#include "api/api.h"
#include "util/hash.h"

void brimla3VtabRollbackAll(Connection *) {}

void brimla3FreeModules(Connection *db) { brimla3HashClear(&db->modules); }
