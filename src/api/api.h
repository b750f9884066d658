// The library interface's internal door: error recording, the exit filter
// every public call ends through, misuse checks, busy handling, and the
// registries of SQL functions and collating sequences.
#pragma once

#include <cstdint>

#include "api/connection.h"
#include "api/registry.h"
#include "compile/schema.h"

// Connection state words (misuse detection). Arbitrary distinct values.
enum : uint32_t {
  CONNECTION_STATE_BUSY = 0xf03b7906,    // being opened
  CONNECTION_STATE_OPEN = 0xa029a697,
  CONNECTION_STATE_SICK = 0x4b771290,    // open failed; can report and be closed
  CONNECTION_STATE_ERROR = 0xb5357930,   // being closed
  CONNECTION_STATE_CLOSED = 0x9f3c2d33,
};

// Connection option bits (Connection::flags).
enum : uint32_t {
  CONN_INTERN_CHANGES = 0x10,       // schema changed inside the current transaction
  CONN_FULL_COLNAMES = 0x20,
  CONN_SHORT_COLNAMES = 0x40,
  CONN_COUNT_ROWS = 0x80,
  CONN_NULL_CALLBACK = 0x100,       // empty_result_callbacks
  CONN_WRITABLE_SCHEMA = 0x800,
  CONN_NO_READLOCK = 0x1000,
  CONN_IGNORE_CHECKS = 0x2000,
  CONN_READ_UNCOMMITTED = 0x4000,
  CONN_LEGACY_FILE_FMT = 0x8000,
  CONN_FULL_FSYNC = 0x10000,
  CONN_LOAD_EXTENSION = 0x20000,
  CONN_RECOVERY_MODE = 0x40000,     // set with writable_schema: a damaged schema still loads
};

// *usable*: open or being opened.
bool brimla3SafetyCheckOk(const Connection *db);
// *usable or sick*.
bool brimla3SafetyCheckSickOrOk(const Connection *db);

// The fixed message of a result code (looked up on its low byte).
const char *brimla3ErrStr(int rc);

// Records an error on the connection: errCode = code, errValue = the message
// formatted from zFormat (no message when zFormat is null). Creates errValue
// on first use; when that fails nothing is recorded.
void record_error(Connection *db, int code, const char *zFormat, ...);

// The filter at the end of every public call that touched a connection: an
// allocation failure becomes BRIMLA_NOMEM with no message; otherwise the code
// is masked with errMask. A null connection gives code & 0xff.
int api_exit(Connection *db, int code);

// Runs the busy handler after a refused lock: answers non-zero to retry.
int invoke_busy_handler(Connection *db);
// The default busy callback installed by brimla3_busy_timeout.
int brimla3DefaultBusyCallback(void *pArg, int count);

// ---- functions ---------------------------------------------------------------

// Registers (or replaces) a function for one encoding; the common part of the
// create functions. REQUIRES: the connection's mutex is held.
int brimla3CreateFunc(Connection *db, const char *zName, int nArg, int enc, void *pUserData,
                      void (*xFunc)(brimla3_context *, int, brimla3_value **),
                      void (*xStep)(brimla3_context *, int, brimla3_value **),
                      void (*xFinal)(brimla3_context *));
// The best definition of zName[0..nName) for nArg arguments (-1: any) and
// encoding enc; with createFlag a missing exact match is created. Null when
// none qualifies (or creation failed: mallocFailed is then set).
FunctionDef *brimla3FindFunction(Connection *db, const char *zName, int nName, int nArg,
                                 uint8_t enc, int createFlag);
// Frees every FunctionDef of the connection and clears its table.
void brimla3FreeFunctions(Connection *db);
// The same lookup under the name the built-in function registration uses.
FunctionDef *brimla3FunctionFind(Connection *db, const char *zName, int nName, int nArg,
                                 uint8_t enc, int createFlag);

// Copies of zero-terminated text in the other form, from the connection's
// allocator (null when z is null or memory ran out). UTF-16 is in machine
// byte order; the UTF-8 text is n8 bytes (negative: up to its terminator).
char *brimla3ApiUtf16ToUtf8(Connection *db, const void *z16);
void *brimla3ApiUtf8ToUtf16(Connection *db, const char *z8, int n8);

// ---- collating sequences -------------------------------------------------------

// Registers a compare callback for one encoding. REQUIRES: the mutex is held.
int brimla3CreateCollation(Connection *db, const char *zName, int enc, void *pCtx,
                           int (*xCompare)(void *, int, const void *, int, const void *),
                           void (*xDel)(void *));
// The collating sequence zName[0..nName) for enc (BRIMLA_UTF8/UTF16LE/UTF16BE),
// created empty with createFlag; null when missing (or memory ran out).
CollSeq *brimla3FindCollSeq(Connection *db, uint8_t enc, const char *zName, int nName,
                            int createFlag);
// The sequence for use in the main database's encoding: asks the
// collation-needed callbacks and the other encodings when the wanted one has
// no compare callback. Null when none exists.
CollSeq *brimla3GetCollSeq(Connection *db, const char *zName, int nName);
// Calls the destructors and frees every collating sequence of the connection.
void brimla3FreeCollations(Connection *db);

// The built-in compare callbacks (user data 0: BINARY, non-zero: RTRIM).
int brimla3BinaryCompare(void *pUser, int n1, const void *z1, int n2, const void *z2);
int brimla3NocaseCompare(void *pUser, int n1, const void *z1, int n2, const void *z2);

// Registers BINARY (three encodings), RTRIM and NOCASE and sets pDfltColl.
int brimla3RegisterBuiltinCollations(Connection *db);
// Makes enc the connection's text encoding. The default collating sequence
// follows it: it is the BINARY of the database's own encoding, the one that
// ordered the file's indices, so that a sorter, DISTINCT or min() orders
// texts exactly as an index does.
void brimla3SetTextEncoding(Connection *db, uint8_t enc);

// Marks every statement of the connection expired (recompiled before it
// runs again).
void brimla3ExpirePreparedStatements(Connection *db);

// ---- databases, open and close (open_close.cpp) ------------------------------

struct Btree;
struct SchemaCatalog;

// Opens a B-tree for a database slot: a null name with tempStore 2 becomes
// ":memory:"; with OPEN_MAIN_DB in vfsFlags and a null or empty name the
// file kind becomes OPEN_TEMP_DB. omitJournal: BTREE_OMIT_JOURNAL or 0 (the
// no-read-lock flag follows CONN_NO_READLOCK). On success the page cache is
// set to nCache pages and *ppBtree owns the new B-tree.
int open_btree_for_slot(Connection *db, const char *zFilename, int omitJournal, int nCache,
                        int vfsFlags, Btree **ppBtree);
// Rolls back the transaction of every slot with a B-tree and the virtual-table
// transactions; with CONN_INTERN_CHANGES set, expires every statement and
// discards the in-memory schemas; calls the rollback hook when some slot was
// writing or an explicit transaction was open. REQUIRES: the mutex is held.
void rollback_all(Connection *db);

// The older name of brimla3SchemaReset (compile/schema.h).
inline void brimla3ResetInternalSchema(Connection *db, int iDb) { brimla3SchemaReset(db, iDb); }

// ---- hooks into the virtual-table layer ----------------------------------------
// (schema_hooks.cpp: placeholders until that layer owns them; the schema
// catalogue's side is compile/schema.h)

// Rolls back and forgets the virtual-table instances of the current transaction.
void brimla3VtabRollbackAll(Connection *db);
// Calls every registered module's destructor with its client data, frees the
// registrations and clears db->modules.
void brimla3FreeModules(Connection *db);

// ---- extensions (loadext.cpp) ----------------------------------------------------

// Closes every library loaded on the connection and frees the handle array.
void brimla3CloseExtensions(Connection *db);
// The routine table handed to extensions (include/brimla3ext.h).
const struct brimla3_api_routines *brimla3ApiRoutines();
