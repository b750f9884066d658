// Extension loading: brimla3_load_extension and brimla3_enable_load_extension,
// the routine table handed to every extension's entry function, and
// unloading every library when its connection closes.
//
// The routine table is one process-wide constant; its layout is the binary
// interface of include/brimla3ext.h and never changes order (see there).
// Loaded libraries stay open until the connection closes, because the
// functions and collations they registered point into their code.
#define BRIMLA_CORE 1
#include "brimla3ext.h"

#include "api/api.h"
#include "os/os.h"
#include "util/mem.h"
#include "util/mutex.h"

// Entry point looked up when the caller names none.
static constexpr const char *kDefaultEntryPoint = "brimla3_extension_init";

// Size of the buffer the OS layer writes its loader message into.
static constexpr int kDlErrorBytes = 255;

// Slots left null are functions the library does not offer (yet); an
// extension checks a slot before calling through it.
static const brimla3_api_routines kApiRoutines = {
    .mprintf = brimla3_mprintf,
    .vmprintf = brimla3_vmprintf,
    .snprintf = brimla3_snprintf,
    .malloc = brimla3_malloc,
    .realloc = brimla3_realloc,
    .free = brimla3_free,
    .memory_used = brimla3_memory_used,
    .memory_highwater = brimla3_memory_highwater,
    .memory_alarm = brimla3_memory_alarm,
    .vfs_find = brimla3_vfs_find,
    .vfs_register = brimla3_vfs_register,
    .vfs_unregister = brimla3_vfs_unregister,
    .complete = brimla3_complete,
    .complete16 = brimla3_complete16,
    .open = brimla3_open,
    .open16 = brimla3_open16,
    .open_v2 = brimla3_open_v2,
    .close = brimla3_close,
    .errcode = brimla3_errcode,
    .errmsg = brimla3_errmsg,
    .errmsg16 = brimla3_errmsg16,
    .busy_handler = brimla3_busy_handler,
    .busy_timeout = brimla3_busy_timeout,
    .interrupt = brimla3_interrupt,
    .progress_handler = brimla3_progress_handler,
    .sleep = brimla3_sleep,
    .last_insert_rowid = brimla3_last_insert_rowid,
    .changes = brimla3_changes,
    .total_changes = brimla3_total_changes,
    .get_autocommit = brimla3_get_autocommit,
    .libversion = brimla3_libversion,
    .libversion_number = brimla3_libversion_number,
    .trace = brimla3_trace,
    .profile = brimla3_profile,
    .commit_hook = brimla3_commit_hook,
    .rollback_hook = brimla3_rollback_hook,
    .update_hook = brimla3_update_hook,
    .create_function = brimla3_create_function,
    .create_function16 = brimla3_create_function16,
    .overload_function = brimla3_overload_function,
    .create_collation = brimla3_create_collation,
    .create_collation_v2 = brimla3_create_collation_v2,
    .create_collation16 = brimla3_create_collation16,
    .collation_needed = brimla3_collation_needed,
    .collation_needed16 = brimla3_collation_needed16,
    .file_control = brimla3_file_control,
    .prepare = brimla3_prepare,
    .prepare_v2 = brimla3_prepare_v2,
    .prepare16 = brimla3_prepare16,
    .prepare16_v2 = brimla3_prepare16_v2,
    .step = brimla3_step,
    .reset = brimla3_reset,
    .finalize = brimla3_finalize,
    .expired = brimla3_expired,
    .sql = brimla3_sql,
    .db_handle = brimla3_db_handle,
    .bind_blob = brimla3_bind_blob,
    .bind_double = brimla3_bind_double,
    .bind_int = brimla3_bind_int,
    .bind_int64 = brimla3_bind_int64,
    .bind_null = brimla3_bind_null,
    .bind_text = brimla3_bind_text,
    .bind_text16 = brimla3_bind_text16,
    .bind_value = brimla3_bind_value,
    .bind_zeroblob = brimla3_bind_zeroblob,
    .bind_parameter_count = brimla3_bind_parameter_count,
    .bind_parameter_name = brimla3_bind_parameter_name,
    .bind_parameter_index = brimla3_bind_parameter_index,
    .clear_bindings = brimla3_clear_bindings,
    .transfer_bindings = brimla3_transfer_bindings,
    .column_count = brimla3_column_count,
    .data_count = brimla3_data_count,
    .column_blob = brimla3_column_blob,
    .column_bytes = brimla3_column_bytes,
    .column_bytes16 = brimla3_column_bytes16,
    .column_double = brimla3_column_double,
    .column_int = brimla3_column_int,
    .column_int64 = brimla3_column_int64,
    .column_text = brimla3_column_text,
    .column_text16 = brimla3_column_text16,
    .column_type = brimla3_column_type,
    .column_value = brimla3_column_value,
    .column_name = brimla3_column_name,
    .column_name16 = brimla3_column_name16,
    .column_decltype = brimla3_column_decltype,
    .column_decltype16 = brimla3_column_decltype16,
    .exec = brimla3_exec,
    .get_table = brimla3_get_table,
    .free_table = brimla3_free_table,
    .value_blob = brimla3_value_blob,
    .value_bytes = brimla3_value_bytes,
    .value_bytes16 = brimla3_value_bytes16,
    .value_double = brimla3_value_double,
    .value_int = brimla3_value_int,
    .value_int64 = brimla3_value_int64,
    .value_text = brimla3_value_text,
    .value_text16 = brimla3_value_text16,
    .value_text16le = brimla3_value_text16le,
    .value_text16be = brimla3_value_text16be,
    .value_type = brimla3_value_type,
    .value_numeric_type = brimla3_value_numeric_type,
    .result_blob = brimla3_result_blob,
    .result_double = brimla3_result_double,
    .result_error = brimla3_result_error,
    .result_error16 = brimla3_result_error16,
    .result_error_code = brimla3_result_error_code,
    .result_error_toobig = brimla3_result_error_toobig,
    .result_error_nomem = brimla3_result_error_nomem,
    .result_int = brimla3_result_int,
    .result_int64 = brimla3_result_int64,
    .result_null = brimla3_result_null,
    .result_text = brimla3_result_text,
    .result_text16 = brimla3_result_text16,
    .result_text16le = brimla3_result_text16le,
    .result_text16be = brimla3_result_text16be,
    .result_value = brimla3_result_value,
    .result_zeroblob = brimla3_result_zeroblob,
    .user_data = brimla3_user_data,
    .aggregate_context = brimla3_aggregate_context,
    .aggregate_count = brimla3_aggregate_count,
    .get_auxdata = brimla3_get_auxdata,
    .set_auxdata = brimla3_set_auxdata,
    .load_extension = brimla3_load_extension,
    .enable_load_extension = brimla3_enable_load_extension,
    .errstr = brimla3_errstr,
    .extended_result_codes = brimla3_extended_result_codes,
    .enable_shared_cache = brimla3_enable_shared_cache,
    .threadsafe = brimla3_threadsafe,
    .set_authorizer = brimla3_set_authorizer,
    .create_module = brimla3_create_module,
    .declare_vtab = brimla3_declare_vtab,
    .blob_open = brimla3_blob_open,
    .blob_close = brimla3_blob_close,
    .blob_bytes = brimla3_blob_bytes,
    .blob_read = brimla3_blob_read,
    .blob_write = brimla3_blob_write,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
    .reserved8 = nullptr,
};

// Compares byte sizes, so a slot added or dropped stops the build: with 8-byte pointers the struct
// must be 1152 bytes. Two slots swapped keep the size and pass unnoticed, so their order has to be
// guarded by hand.
static_assert(sizeof(brimla3_api_routines) == 144 * sizeof(void (*)(void)),
              "the routine table has exactly 144 slots");

const brimla3_api_routines *brimla3ApiRoutines() { return &kApiRoutines; }

// A copy of the OS layer's message about the last failed library call.
static char *loadextDlError(Vfs *pVfs) {
  // One byte longer than the size passed to the OS layer: it may fill indexes 0 to 254, and index
  // 255 is kept for the terminator stored after the call.
  char zErr[kDlErrorBytes + 1];
  // An OS layer that writes nothing then yields an empty message instead of whatever the stack
  // held.
  zErr[0] = 0;
  brimla3OsDlError(pVfs, kDlErrorBytes, zErr);
  zErr[kDlErrorBytes] = 0;
  // Copied to the heap because zErr ends with this call. Passing the text through "%s" keeps a
  // percent sign in a file name or loader message from being read as a format. The copy passes
  // through loadextLoad to the application, which owns it.
  return brimla3_mprintf("%s", zErr);
}

// REQUIRES: the mutex is held. Messages go to *pzErrMsg only (when given),
// never to the connection.
static int loadextLoad(Connection *db, const char *zFile, const char *zProc, char **pzErrMsg) {
  if (pzErrMsg) *pzErrMsg = nullptr;
  // Tested before any argument, so a null file name with loading switched off gives BRIMLA_ERROR
  // and "not authorized", not BRIMLA_MISUSE. openConnectionBody does not set this bit;
  // brimla3_enable_load_extension does.
  if ((db->flags & CONN_LOAD_EXTENSION) == 0) {
    if (pzErrMsg) *pzErrMsg = brimla3_mprintf("not authorized");
    return BRIMLA_ERROR;
  }
  if (zFile == nullptr) return BRIMLA_MISUSE;  // the OS would hand back the program itself
  if (zProc == nullptr) zProc = kDefaultEntryPoint;
  // The VFS that opens a library must also look up its symbols and close it, since the handle
  // means something only to that VFS. brimla3CloseExtensions goes through the same db->pVfs.
  Vfs *pVfs = db->pVfs;

  void *pHandle = brimla3OsDlOpen(pVfs, zFile);
  if (pHandle == nullptr) {
    if (pzErrMsg) *pzErrMsg = loadextDlError(pVfs);
    return BRIMLA_ERROR;
  }
  brimla3_extension_entry xInit = (brimla3_extension_entry)brimla3OsDlSym(pVfs, pHandle, zProc);
  if (xInit == nullptr) {
    // Fetched before the library is closed, so that the text describes the failed symbol lookup
    // and cannot be replaced by the outcome of the close.
    if (pzErrMsg) *pzErrMsg = loadextDlError(pVfs);
    brimla3OsDlClose(pVfs, pHandle);
    return BRIMLA_ERROR;
  }
  // The entry function may store a message here, and ownership passes to this function. Both
  // outcomes release it with brimla3_free, so an extension has to allocate it with the library's
  // own allocator, for instance through the table's mprintf slot.
  char *zInitErr = nullptr;
  // Runs with the connection's mutex held. That mutex is recursive, so the entry function can call
  // back on the same db, for example to create functions, without blocking itself. Whatever code
  // other than BRIMLA_OK it returns, the caller sees BRIMLA_ERROR.
  if (xInit(db, &zInitErr, &kApiRoutines) != BRIMLA_OK) {
    // Built while zInitErr is still alive, because its text is copied into the new message. An
    // entry function that fails without a message leaves just the prefix.
    if (pzErrMsg) {
      *pzErrMsg = brimla3_mprintf("error during initialization: %s", zInitErr ? zInitErr : "");
    }
    brimla3_free(zInitErr);
    brimla3OsDlClose(pVfs, pHandle);
    return BRIMLA_ERROR;
  }
  brimla3_free(zInitErr);  // a message left behind by a successful entry function

  // The array grows by exactly one entry per load.
  void **aNew = (void **)brimla3MallocZero((int)sizeof(void *) * (db->nExtension + 1));
  if (aNew == nullptr) return BRIMLA_NOMEM;  // the library stays loaded, unrecorded
  // With two libraries recorded, three slots are allocated, entries 0 and 1 are copied, the new
  // handle goes to index 2 and the count becomes 3. On the first load there is nothing to copy.
  for (int i = 0; i < db->nExtension; i++) aNew[i] = db->aExtension[i];
  aNew[db->nExtension] = pHandle;
  // Frees the old array only; the handles in it live on in aNew. The old array stays in place
  // until the new one is complete, so a failed allocation leaves the earlier records intact.
  brimla3_free(db->aExtension);
  db->aExtension = aNew;
  db->nExtension++;
  return BRIMLA_OK;
}

// brimla3_close calls this after freeing the functions, collations and modules, because their
// callbacks may lie in these libraries. Moving it earlier could leave them pointing at unmapped
// code.
void brimla3CloseExtensions(Connection *db) {
  // With nothing loaded the loop never touches db->pVfs, which is null when open found no VFS.
  for (int i = 0; i < db->nExtension; i++) brimla3OsDlClose(db->pVfs, db->aExtension[i]);
  brimla3_free(db->aExtension);
  // Back to the empty state, so a repeated call would close and free nothing twice.
  db->aExtension = nullptr;
  db->nExtension = 0;
}

extern "C" {

int brimla3_load_extension(brimla3 *db, const char *zFile, const char *zProc, char **pzErrMsg) {
  // Cleared ahead of the handle check, so even a BRIMLA_MISUSE return leaves the caller a null
  // pointer rather than an unset one.
  if (pzErrMsg) *pzErrMsg = nullptr;
  // Has to come before the guard, which already reads db->mutex.
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  int rc = loadextLoad(db, zFile, zProc, pzErrMsg);
  return api_exit(db, rc);
}

// Any nonzero onoff enables. The bit is read only at the start of a load, so switching it off
// refuses later loads but leaves libraries already open, and what they registered, in use. Taking
// the mutex keeps a change from another thread from landing in the middle of a load.
int brimla3_enable_load_extension(brimla3 *db, int onoff) {
  if (!brimla3SafetyCheckOk(db)) return BRIMLA_MISUSE;
  MutexGuard guard(db->mutex);
  if (onoff) {
    db->flags |= CONN_LOAD_EXTENSION;
  } else {
    db->flags &= ~CONN_LOAD_EXTENSION;
  }
  return api_exit(db, BRIMLA_OK);
}

}  // extern "C"
