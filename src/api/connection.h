// The Connection record: one open database connection.
//
// This header is shared by every layer that needs connection state (the
// allocation-failed flag, the error slot, option flags). The full record,
// with open and close, lives in the api module; lower layers touch only the
// fields they are documented to touch.
#pragma once

#include <cstdint>
#include "brimla3.h"
#include "util/hash.h"

// One database of a connection: slot 0 "main", slot 1 "temp", attached
// databases from slot 2 on.
struct DbSlot {
  char *zName = nullptr;                   // schema name; owned for attached slots only
  struct Btree *pBt = nullptr;             // null for a temp database not opened yet
  struct SchemaCatalog *pSchema = nullptr; // slot 0: shared with its B-tree; slot 1: private
  uint8_t safetyLevel = 0;                 // 1 off, 2 normal, 3 full
};

struct Connection {
  uint32_t flags = 0;          // option bits (full_column_names, count_changes, ...)
  int errCode = 0;             // result code of the last recorded error
  int errMask = 0xff;          // mask applied to every returned result code
  uint8_t mallocFailed = 0;    // set when any allocation for this connection failed
  int interrupted = 0;         // set by brimla3_interrupt
  int activeStatements = 0;    // statements currently running
  int64_t lastRowid = 0;       // rowid of the most recent successful INSERT
  int changes = 0;             // rows changed by the last completed statement
  int totalChanges = 0;        // rows changed since open
  uint8_t enc = BRIMLA_UTF8;   // text encoding of the main database (values and records use it)
  struct Statement *statements = nullptr;  // every Statement not yet finalised, newest first
  int (*xProgress)(void *) = nullptr;      // progress handler, called every nProgressOps instructions
  void *pProgressArg = nullptr;
  int nProgressOps = 0;
  void (*xTrace)(void *, const char *) = nullptr;  // trace hook: statement text when a program starts
  void *pTraceArg = nullptr;
  int busyCount = 0;           // busy handler's retry count; the interpreter resets it on every step
  struct Vfs *pVfs = nullptr;  // file system of the connection: clock and local time of the date functions
  // ---- api: state, errors, registries and hooks ----
  uint32_t stateWord = 0;      // misuse detection: CONNECTION_STATE_* (api/api.h)
  struct Mutex *mutex = nullptr;           // serialises every public call on the connection
  struct Value *errValue = nullptr;        // the error message (text), created on first use
  HashTable functions = {};       // FunctionDef lists by name
  HashTable collations = {};       // CollSeq triples by name
  HashTable modules = {};       // virtual-table modules by name
  int (*xBusy)(void *, int) = nullptr;     // busy handler and its argument (count: busyCount)
  void *pBusyArg = nullptr;
  int busyTimeout = 0;         // milliseconds, for the default busy callback
  int (*xCommitCallback)(void *) = nullptr;  // commit hook
  void *pCommitArg = nullptr;
  void (*xRollbackCallback)(void *) = nullptr;  // rollback hook
  void *pRollbackArg = nullptr;
  void (*xUpdateCallback)(void *, int, const char *, const char *, brimla3_int64) = nullptr;
  void *pUpdateArg = nullptr;
  void (*xProfile)(void *, const char *, brimla3_uint64) = nullptr;  // profile hook
  void *pProfileArg = nullptr;
  void (*xCollNeeded)(void *, Connection *, int, const char *) = nullptr;
  void (*xCollNeeded16)(void *, Connection *, int, const void *) = nullptr;
  void *pCollNeededArg = nullptr;
  struct CollSeq *pDfltColl = nullptr;     // BINARY of the text encoding
  uint8_t autoCommit = 1;      // 1 when no explicit transaction is open
  // Schema loading: the database index and root page of the object whose
  // stored CREATE text is being run again, and the loading flag.
  int initDb = 0;
  int initRoot = 0;
  uint8_t loadingSchema = 0;
  // ---- api: databases, open flags and loaded extensions ----
  int dbCount = 0;             // DbSlots in use; 2 after open
  DbSlot *dbSlots = nullptr;   // aDbStatic until the first ATTACH
  DbSlot aDbStatic[2] = {};    // built-in storage of the first two slots
  int openFlags = 0;           // OS open flags given to open
  uint8_t tempStore = 0;       // temp_store setting (2: temporary tables in memory)
  int8_t nextAutovac = -1;     // pending auto-vacuum change, -1 for none
  uint8_t dfltLockMode = 0;   // locking mode given to databases attached later (PRAGMA locking_mode)
  int nExtension = 0;          // libraries loaded by brimla3_load_extension
  void **aExtension = nullptr; // their handles, closed when the connection closes
  // ---- auth: the authorizer callback (compile/auth.cpp) ----
  int (*xAuth)(void *, int, const char *, const char *, const char *, const char *) = nullptr;
  void *pAuthArg = nullptr;
  // ---- vtab: virtual-table construction and transactions (src/vtab) ----
  struct TableDef *pVtabDeclaring = nullptr;  // table whose constructor is running
  int nVTrans = 0;             // instances in the current transaction
  struct brimla3_vtab **aVTrans = nullptr;    // them; null with nVTrans > 0 while syncing
};
