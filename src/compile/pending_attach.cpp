// ATTACH, DETACH, ANALYZE and VACUUM: placeholders.
//
// Placeholders until this compiler is written; each keeps the ownership
// contract of its declaration in compile/compile.h.
#include "api/connection.h"
#include "compile/compile.h"
#include "util/mem.h"

// Will call brimla_attach(file, name, key) at run time.
void brimla3AttachCompile(ParseContext *pParse, ExprNode *pFilename, ExprNode *pDbname,
                          ExprNode *pKey) {
  brimla3ExprFree(pParse->db, pFilename);
  brimla3ExprFree(pParse->db, pDbname);
  brimla3ExprFree(pParse->db, pKey);
}
// Will call brimla_detach(name) at run time.
void brimla3DetachCompile(ParseContext *pParse, ExprNode *pDbname) {
  brimla3ExprFree(pParse->db, pDbname);
}
// Will gather index statistics.
void brimla3AnalyzeCompile(ParseContext *, const Token *, const Token *) {}
// Will emit Vacuum.
void brimla3VacuumCompile(ParseContext *) {}


// Will register brimla_attach and brimla_detach.
void brimla3AttachFunctions(Connection *) {}
