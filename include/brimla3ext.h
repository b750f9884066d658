/*
** Brimla: the interface for loadable extensions.
**
** An extension is a shared library with an entry function of the type
** brimla3_extension_entry, by default named "brimla3_extension_init". The
** loader (brimla3_load_extension, or the SQL function load_extension) calls
** it with the connection, a slot for an error message and the routine table
** below. An extension calls the library only through that table: it does not
** link against the library at all, so it works with any copy of Brimla that
** loads it. A minimal extension:
**
**   #include "brimla3ext.h"
**   BRIMLA_EXTENSION_INIT1
**
**   static void half(brimla3_context *ctx, int argc, brimla3_value **argv) {
**     brimla3_result_double(ctx, brimla3_value_double(argv[0]) / 2.0);
**   }
**
**   BRIMLA_EXTENSION_EXPORT int brimla3_extension_init(
**       brimla3 *db, char **pzErrMsg, const brimla3_api_routines *pApi) {
**     BRIMLA_EXTENSION_INIT2(pApi);
**     return brimla3_create_function(db, "half", 1, BRIMLA_UTF8, 0, half, 0, 0);
**   }
**
** With this header every brimla3_ function name is a macro that calls through
** the table; the other source files of a multi-file extension use
** BRIMLA_EXTENSION_INIT3 instead of INIT1. An entry function reports failure
** with a non-zero result; a message stored in *pzErrMsg must come from the
** table's mprintf or malloc (the loader frees it).
**
** COMPATIBILITY: the order of the routine table is part of the binary
** interface offered to extensions and never changes. New functions take the
** reserved slots first, in order, and are then appended at the end; no slot
** is ever removed, moved or given another type. A slot may be null when the
** library does not offer that function; check before calling it.
*/
#ifndef BRIMLA3EXT_H
#define BRIMLA3EXT_H

#include "brimla3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handles of interfaces whose functions live in the routine table. */
typedef struct BlobHandle brimla3_blob;           /* incremental blob access */
/* The type is left incomplete here, which is enough because create_module takes it by pointer.
   Code that fills in a module needs the full struct definition in view as well. */
typedef struct brimla3_module brimla3_module;     /* virtual-table method table */

/* The routine table: 144 entries, in this fixed order. */
typedef struct brimla3_api_routines {
  /* Members drop the brimla3_ prefix, and the macros at the end of the header put it back. The
     position of a member is what a built extension depends on: its compiled code holds an offset,
     not a name. With 8-byte pointers mprintf is at offset 0, malloc (the fourth entry) at 24 and
     free at 40, so an entry inserted above them would make old binaries call the wrong function. */
  char *(*mprintf)(const char *zFormat, ...);
  /* va_list has to be declared by the time brimla3.h has been read, since this header includes
     nothing else. */
  char *(*vmprintf)(const char *zFormat, va_list ap);
  /* The size comes before the buffer and the result is a char pointer, whereas the C library's
     snprintf takes the buffer first and returns a count. A call copied from standard C code needs
     its first two arguments exchanged. */
  char *(*snprintf)(int n, char *zBuf, const char *zFormat, ...);
  /* Sizes are int, not size_t. A size computed in a wider type must be range-checked before the
     call: 3000000000 does not fit, and on platforms with a 32-bit int it normally arrives as
     -1294967296. */
  void *(*malloc)(int n);
  void *(*realloc)(void *p, int n);
  void (*free)(void *p);
  brimla3_int64 (*memory_used)(void);
  brimla3_int64 (*memory_highwater)(int resetFlag);
  /* The threshold and the callback's second argument are 64-bit although single requests through
     malloc are sized with int, so totals beyond 2 GB can be expressed. There is no connection
     parameter here, nor in the memory and vfs entries around it. */
  int (*memory_alarm)(void (*callback)(void *, brimla3_int64, int), void *arg,
      brimla3_int64 threshold);
  brimla3_vfs *(*vfs_find)(const char *zName);
  int (*vfs_register)(brimla3_vfs *pVfs, int makeDefault);
  int (*vfs_unregister)(brimla3_vfs *pVfs);
  int (*complete)(const char *zSql);
  /* The entries ending in 16 take text as const void *. The compiler therefore accepts an ordinary
     char string here without a warning, and choosing the entry that matches the encoding is up to
     the caller. */
  int (*complete16)(const void *zSql);
  int (*open)(const char *zFilename, brimla3 **ppDb);
  int (*open16)(const void *zFilename, brimla3 **ppDb);
  int (*open_v2)(const char *zFilename, brimla3 **ppDb, int flags, const char *zVfs);
  int (*close)(brimla3 *db);
  int (*errcode)(brimla3 *db);
  const char *(*errmsg)(brimla3 *db);
  const void *(*errmsg16)(brimla3 *db);
  /* The callback's code lives inside the extension's shared library. The library must stay loaded
     for as long as a handler, hook, function or collation registered through this table can still
     be called. */
  int (*busy_handler)(brimla3 *db, int (*xBusy)(void *, int), void *pArg);
  int (*busy_timeout)(brimla3 *db, int ms);
  void (*interrupt)(brimla3 *db);
  void (*progress_handler)(brimla3 *db, int nOps, int (*xProgress)(void *), void *pArg);
  int (*sleep)(int ms);
  brimla3_int64 (*last_insert_rowid)(brimla3 *db);
  int (*changes)(brimla3 *db);
  int (*total_changes)(brimla3 *db);
  int (*get_autocommit)(brimla3 *db);
  const char *(*libversion)(void);
  int (*libversion_number)(void);
  /* This entry and profile, commit_hook, rollback_hook and update_hook return a void pointer, not
     a result code. Comparing what they return with a success code, as one does for busy_handler,
     has no meaning. */
  void *(*trace)(brimla3 *db, void (*xTrace)(void *, const char *), void *pArg);
  void *(*profile)(brimla3 *db, void (*xProfile)(void *, const char *, brimla3_uint64), void *pArg);
  /* The commit callback returns an int while the rollback callback returns nothing, so one
     function cannot serve for both without a wrapper. */
  void *(*commit_hook)(brimla3 *db, int (*xCallback)(void *), void *pArg);
  void *(*rollback_hook)(brimla3 *db, void (*xCallback)(void *), void *pArg);
  void *(*update_hook)(brimla3 *db,
      void (*xCallback)(void *, int, const char *, const char *, brimla3_int64), void *pArg);
  /* The half example in the header comment shows the scalar form: xFunc is set, and xStep and
     xFinal are null. No destructor is accepted for pUserData, unlike in create_module, so the
     extension itself has to keep that memory valid while the function is registered and release it
     afterwards. */
  int (*create_function)(brimla3 *db, const char *zFunctionName, int nArg, int eTextRep,
      void *pUserData, void (*xFunc)(brimla3_context *, int, brimla3_value **),
      void (*xStep)(brimla3_context *, int, brimla3_value **), void (*xFinal)(brimla3_context *));
  int (*create_function16)(brimla3 *db, const void *zFunctionName, int nArg, int eTextRep,
      void *pUserData, void (*xFunc)(brimla3_context *, int, brimla3_value **),
      void (*xStep)(brimla3_context *, int, brimla3_value **), void (*xFinal)(brimla3_context *));
  int (*overload_function)(brimla3 *db, const char *zFuncName, int nArg);
  /* The comparison callback gets each string as a length followed by a pointer. It should compare
     by those lengths and not look for a terminating zero. */
  int (*create_collation)(brimla3 *db, const char *zName, int eTextRep, void *pArg,
      int (*xCompare)(void *, int, const void *, int, const void *));
  /* Compared with create_collation this adds xDestroy, a clean-up function for pArg. The 16
     variant below has no such parameter, so an argument that needs releasing calls for this entry. */
  int (*create_collation_v2)(brimla3 *db, const char *zName, int eTextRep, void *pArg,
      int (*xCompare)(void *, int, const void *, int, const void *), void (*xDestroy)(void *));
  int (*create_collation16)(brimla3 *db, const void *zName, int eTextRep, void *pArg,
      int (*xCompare)(void *, int, const void *, int, const void *));
  /* The callback receives the connection and the wanted name, which is what it needs to call
     create_collation itself. The name's type is the sole difference from the 16 variant. */
  int (*collation_needed)(brimla3 *db, void *pArg,
      void (*xNeeded)(void *, brimla3 *, int, const char *));
  int (*collation_needed16)(brimla3 *db, void *pArg,
      void (*xNeeded)(void *, brimla3 *, int, const void *));
  /* pArg is untyped, so nothing checks that the object behind it suits the given op. */
  int (*file_control)(brimla3 *db, const char *zDbName, int op, void *pArg);
  /* prepare and prepare_v2 have identical types, so exchanging the two lines would compile
     cleanly. They are entries 46 and 47 counting from 0, at offsets 368 and 376 with 8-byte
     pointers, and an extension built earlier would then silently call the other one. */
  int (*prepare)(brimla3 *db, const char *zSql, int nByte, brimla3_stmt **ppStmt,
      const char **pzTail);
  int (*prepare_v2)(brimla3 *db, const char *zSql, int nByte, brimla3_stmt **ppStmt,
      const char **pzTail);
  int (*prepare16)(brimla3 *db, const void *zSql, int nByte, brimla3_stmt **ppStmt,
      const void **pzTail);
  int (*prepare16_v2)(brimla3 *db, const void *zSql, int nByte, brimla3_stmt **ppStmt,
      const void **pzTail);
  /* step, reset, finalize and expired share one signature as well. Neither the compiler nor the
     linker notices if their order changes, so the order has to be checked by eye. */
  int (*step)(brimla3_stmt *pStmt);
  int (*reset)(brimla3_stmt *pStmt);
  int (*finalize)(brimla3_stmt *pStmt);
  int (*expired)(brimla3_stmt *pStmt);
  const char *(*sql)(brimla3_stmt *pStmt);
  /* Gives code that was handed just a statement the connection it needs for calls such as errmsg. */
  brimla3 *(*db_handle)(brimla3_stmt *pStmt);
  /* xDel has the same type as the free entry, so brimla3_free can be passed directly for a buffer
     that came from this table's malloc. The length n is an int here too. */
  int (*bind_blob)(brimla3_stmt *pStmt, int i, const void *z, int n, void (*xDel)(void *));
  int (*bind_double)(brimla3_stmt *pStmt, int i, double v);
  int (*bind_int)(brimla3_stmt *pStmt, int i, int v);
  int (*bind_int64)(brimla3_stmt *pStmt, int i, brimla3_int64 v);
  int (*bind_null)(brimla3_stmt *pStmt, int i);
  int (*bind_text)(brimla3_stmt *pStmt, int i, const char *z, int n, void (*xDel)(void *));
  int (*bind_text16)(brimla3_stmt *pStmt, int i, const void *z, int n, void (*xDel)(void *));
  int (*bind_value)(brimla3_stmt *pStmt, int i, const brimla3_value *pValue);
  /* Takes a length and no data pointer, so there is no buffer to own and no destructor parameter. */
  int (*bind_zeroblob)(brimla3_stmt *pStmt, int i, int n);
  int (*bind_parameter_count)(brimla3_stmt *pStmt);
  const char *(*bind_parameter_name)(brimla3_stmt *pStmt, int i);
  int (*bind_parameter_index)(brimla3_stmt *pStmt, const char *zName);
  int (*clear_bindings)(brimla3_stmt *pStmt);
  /* Both parameters have the same type, so reversed arguments compile. The source comes first and
     the destination second, the opposite of memcpy. */
  int (*transfer_bindings)(brimla3_stmt *pFrom, brimla3_stmt *pTo);
  int (*column_count)(brimla3_stmt *pStmt);
  int (*data_count)(brimla3_stmt *pStmt);
  const void *(*column_blob)(brimla3_stmt *pStmt, int iCol);
  int (*column_bytes)(brimla3_stmt *pStmt, int iCol);
  int (*column_bytes16)(brimla3_stmt *pStmt, int iCol);
  double (*column_double)(brimla3_stmt *pStmt, int iCol);
  int (*column_int)(brimla3_stmt *pStmt, int iCol);
  brimla3_int64 (*column_int64)(brimla3_stmt *pStmt, int iCol);
  /* The result points to unsigned char, while bind_text and result_text take plain char. Passing
     it on needs a cast, which C++ insists on. The same holds for value_text. */
  const unsigned char *(*column_text)(brimla3_stmt *pStmt, int iCol);
  const void *(*column_text16)(brimla3_stmt *pStmt, int iCol);
  int (*column_type)(brimla3_stmt *pStmt, int iCol);
  brimla3_value *(*column_value)(brimla3_stmt *pStmt, int iCol);
  const char *(*column_name)(brimla3_stmt *pStmt, int iCol);
  const void *(*column_name16)(brimla3_stmt *pStmt, int iCol);
  const char *(*column_decltype)(brimla3_stmt *pStmt, int iCol);
  const void *(*column_decltype16)(brimla3_stmt *pStmt, int iCol);
  int (*exec)(brimla3 *db, const char *zSql, brimla3_callback xCallback, void *pArg,
      char **pzErrMsg);
  /* Three outputs come back: the array, the row count and the column count. free_table takes the
     array alone, without counts, so hand it the pointer stored in *pazResult unchanged and not one
     advanced while reading. */
  int (*get_table)(brimla3 *db, const char *zSql, char ***pazResult, int *pnRow, int *pnColumn,
      char **pzErrMsg);
  void (*free_table)(char **azResult);
  /* The value entries work on the brimla3_value pointers that xFunc and xStep get in argv, as half
     does with argv[0], and on the pointer returned by column_value. */
  const void *(*value_blob)(brimla3_value *v);
  int (*value_bytes)(brimla3_value *v);
  int (*value_bytes16)(brimla3_value *v);
  double (*value_double)(brimla3_value *v);
  int (*value_int)(brimla3_value *v);
  brimla3_int64 (*value_int64)(brimla3_value *v);
  const unsigned char *(*value_text)(brimla3_value *v);
  const void *(*value_text16)(brimla3_value *v);
  /* The le and be entries have the same type as value_text16, so a mistaken byte order shows up as
     garbled text and not as a compile error. */
  const void *(*value_text16le)(brimla3_value *v);
  const void *(*value_text16be)(brimla3_value *v);
  int (*value_type)(brimla3_value *v);
  int (*value_numeric_type)(brimla3_value *v);
  /* The result entries return void. A function callback also returns void, so both its value and
     its failure travel through the context: half calls result_double, and a failing function would
     call one of the result_error entries. */
  void (*result_blob)(brimla3_context *, const void *, int n, void (*)(void *));
  void (*result_double)(brimla3_context *, double);
  /* Unlike result_text, this takes no destructor, so a message allocated by the caller remains the
     caller's to release. */
  void (*result_error)(brimla3_context *, const char *, int n);
  void (*result_error16)(brimla3_context *, const void *, int n);
  void (*result_error_code)(brimla3_context *, int errCode);
  void (*result_error_toobig)(brimla3_context *);
  void (*result_error_nomem)(brimla3_context *);
  void (*result_int)(brimla3_context *, int);
  void (*result_int64)(brimla3_context *, brimla3_int64);
  void (*result_null)(brimla3_context *);
  void (*result_text)(brimla3_context *, const char *, int n, void (*)(void *));
  void (*result_text16)(brimla3_context *, const void *, int n, void (*)(void *));
  void (*result_text16le)(brimla3_context *, const void *, int n, void (*)(void *));
  void (*result_text16be)(brimla3_context *, const void *, int n, void (*)(void *));
  void (*result_value)(brimla3_context *, brimla3_value *);
  void (*result_zeroblob)(brimla3_context *, int n);
  /* Hook callbacks get their own pointer as first parameter, but xFunc, xStep and xFinal get none.
     They have to ask the context for it through this entry. */
  void *(*user_data)(brimla3_context *);
  /* xStep and xFinal have just the context in common, so state carried from one call to the next
     is reached through it. The size is again an int. */
  void *(*aggregate_context)(brimla3_context *, int nBytes);
  int (*aggregate_count)(brimla3_context *);
  void *(*get_auxdata)(brimla3_context *, int iArg);
  void (*set_auxdata)(brimla3_context *, int iArg, void *, void (*)(void *));
  int (*load_extension)(brimla3 *db, const char *zFile, const char *zProc, char **pzErrMsg);
  int (*enable_load_extension)(brimla3 *db, int onoff);
  const char *(*errstr)(int rc);
  int (*extended_result_codes)(brimla3 *db, int onoff);
  int (*enable_shared_cache)(int enable);
  int (*threadsafe)(void);
  int (*set_authorizer)(brimla3 *db,
      int (*xAuth)(void *, int, const char *, const char *, const char *, const char *),
      void *pUserData);
  /* pClientData comes with xDestroy as its clean-up function, so both belong to the same
     registration and should be changed together. */
  int (*create_module)(brimla3 *db, const char *zName, const brimla3_module *pModule,
      void *pClientData, void (*xDestroy)(void *));
  int (*declare_vtab)(brimla3 *db, const char *zCreateTable);
  /* The handle is delivered through ppBlob and the int result carries the status. A handle
     obtained here is released with blob_close, not with free. */
  int (*blob_open)(brimla3 *db, const char *zDb, const char *zTable, const char *zColumn,
      brimla3_int64 iRow, int writable, brimla3_blob **ppBlob);
  int (*blob_close)(brimla3_blob *pBlob);
  int (*blob_bytes)(brimla3_blob *pBlob);
  /* n comes before iOffset and both are int, so swapping them compiles. Reading 16 bytes from
     offset 100 is blob_read(pBlob, z, 16, 100). blob_write uses the same order. */
  int (*blob_read)(brimla3_blob *pBlob, void *z, int n, int iOffset);
  int (*blob_write)(brimla3_blob *pBlob, const void *z, int n, int iOffset);
  /* The named functions above fill 136 entries and these eight bring the table to 144. With 8-byte
     pointers reserved1 is at offset 1088 and the table ends at 1152. Replacing a reserved member
     by a real function pointer keeps both numbers, so the entries after it stay where they are. */
  void (*reserved1)(void);
  void (*reserved2)(void);
  void (*reserved3)(void);
  void (*reserved4)(void);
  void (*reserved5)(void);
  void (*reserved6)(void);
  void (*reserved7)(void);
  /* Last entry of the table. Anything appended goes below this line, so that the offsets of all
     existing entries are kept. */
  void (*reserved8)(void);
} brimla3_api_routines;

/* The entry function of an extension. */
typedef int (*brimla3_extension_entry)(brimla3 *db, char **pzErrMsg,
                                       const brimla3_api_routines *pApi);

/* Marks the entry function as exported from the shared library. */
#ifdef __cplusplus
#define BRIMLA_EXTENSION_EXPORT extern "C" __attribute__((visibility("default")))
#else
/* C does not mangle names, so extern "C" is needed just in the C++ branch, where the loader could
   not otherwise find the entry function by its plain name. The visibility attribute is GCC and
   Clang syntax and keeps the symbol exported even when the extension is built with
   -fvisibility=hidden. */
#define BRIMLA_EXTENSION_EXPORT __attribute__((visibility("default")))
#endif

/* The library's own sources define BRIMLA_CORE and see the real functions. */
#ifndef BRIMLA_CORE
#define BRIMLA_EXTENSION_INIT1 const brimla3_api_routines *brimla3_api = 0;
/* Must run before the first brimla3_ call, because INIT1 leaves the pointer null and the macros
   below dereference it. It stores the pointer and does not copy the table. The macro brings its
   own semicolon, so the usual trailing one adds an empty statement; as the unbraced body of an if
   followed by else, that would not compile. */
#define BRIMLA_EXTENSION_INIT2(v) brimla3_api = (v);
/* Declares the pointer without defining it. INIT1 belongs in exactly one source file of an
   extension, since a second definition fails at link time; files using this form share the value
   that INIT2 stored. */
#define BRIMLA_EXTENSION_INIT3 extern const brimla3_api_routines *brimla3_api;

/* These macros take no parameters, so the arguments follow untouched, variadic ones included:
   brimla3_mprintf("%d", 5) becomes brimla3_api->mprintf("%d", 5). They must come after brimla3.h
   has been read, because a prototype for brimla3_mprintf seen later would be rewritten into a
   syntax error. For the same reason code that needs the real functions' names cannot have them
   defined. */
#define brimla3_mprintf                    brimla3_api->mprintf
#define brimla3_vmprintf                   brimla3_api->vmprintf
#define brimla3_snprintf                   brimla3_api->snprintf
#define brimla3_malloc                     brimla3_api->malloc
#define brimla3_realloc                    brimla3_api->realloc
/* The name expands to a pointer read at run time. It can be passed as a destructor argument, but
   in C it cannot initialise a static variable, which needs a constant. */
#define brimla3_free                       brimla3_api->free
#define brimla3_memory_used                brimla3_api->memory_used
#define brimla3_memory_highwater           brimla3_api->memory_highwater
#define brimla3_memory_alarm               brimla3_api->memory_alarm
#define brimla3_vfs_find                   brimla3_api->vfs_find
#define brimla3_vfs_register               brimla3_api->vfs_register
#define brimla3_vfs_unregister             brimla3_api->vfs_unregister
#define brimla3_complete                   brimla3_api->complete
#define brimla3_complete16                 brimla3_api->complete16
/* Macro names match whole identifiers, so this one leaves brimla3_open16 and brimla3_open_v2 alone
   and each needs its own line. */
#define brimla3_open                       brimla3_api->open
#define brimla3_open16                     brimla3_api->open16
#define brimla3_open_v2                    brimla3_api->open_v2
#define brimla3_close                      brimla3_api->close
#define brimla3_errcode                    brimla3_api->errcode
#define brimla3_errmsg                     brimla3_api->errmsg
#define brimla3_errmsg16                   brimla3_api->errmsg16
#define brimla3_busy_handler               brimla3_api->busy_handler
#define brimla3_busy_timeout               brimla3_api->busy_timeout
#define brimla3_interrupt                  brimla3_api->interrupt
#define brimla3_progress_handler           brimla3_api->progress_handler
#define brimla3_sleep                      brimla3_api->sleep
#define brimla3_last_insert_rowid          brimla3_api->last_insert_rowid
#define brimla3_changes                    brimla3_api->changes
#define brimla3_total_changes              brimla3_api->total_changes
#define brimla3_get_autocommit             brimla3_api->get_autocommit
#define brimla3_libversion                 brimla3_api->libversion
#define brimla3_libversion_number          brimla3_api->libversion_number
#define brimla3_trace                      brimla3_api->trace
#define brimla3_profile                    brimla3_api->profile
#define brimla3_commit_hook                brimla3_api->commit_hook
#define brimla3_rollback_hook              brimla3_api->rollback_hook
#define brimla3_update_hook                brimla3_api->update_hook
#define brimla3_create_function            brimla3_api->create_function
#define brimla3_create_function16          brimla3_api->create_function16
#define brimla3_overload_function          brimla3_api->overload_function
#define brimla3_create_collation           brimla3_api->create_collation
#define brimla3_create_collation_v2        brimla3_api->create_collation_v2
#define brimla3_create_collation16         brimla3_api->create_collation16
#define brimla3_collation_needed           brimla3_api->collation_needed
#define brimla3_collation_needed16         brimla3_api->collation_needed16
#define brimla3_file_control               brimla3_api->file_control
/* A macro that names the wrong member of the same type, such as prepare for prepare_v2, compiles
   without complaint. Both halves of the line have to agree. */
#define brimla3_prepare                    brimla3_api->prepare
#define brimla3_prepare_v2                 brimla3_api->prepare_v2
#define brimla3_prepare16                  brimla3_api->prepare16
#define brimla3_prepare16_v2               brimla3_api->prepare16_v2
#define brimla3_step                       brimla3_api->step
#define brimla3_reset                      brimla3_api->reset
#define brimla3_finalize                   brimla3_api->finalize
#define brimla3_expired                    brimla3_api->expired
#define brimla3_sql                        brimla3_api->sql
#define brimla3_db_handle                  brimla3_api->db_handle
#define brimla3_bind_blob                  brimla3_api->bind_blob
#define brimla3_bind_double                brimla3_api->bind_double
#define brimla3_bind_int                   brimla3_api->bind_int
#define brimla3_bind_int64                 brimla3_api->bind_int64
#define brimla3_bind_null                  brimla3_api->bind_null
#define brimla3_bind_text                  brimla3_api->bind_text
#define brimla3_bind_text16                brimla3_api->bind_text16
#define brimla3_bind_value                 brimla3_api->bind_value
#define brimla3_bind_zeroblob              brimla3_api->bind_zeroblob
#define brimla3_bind_parameter_count       brimla3_api->bind_parameter_count
#define brimla3_bind_parameter_name        brimla3_api->bind_parameter_name
#define brimla3_bind_parameter_index       brimla3_api->bind_parameter_index
#define brimla3_clear_bindings             brimla3_api->clear_bindings
#define brimla3_transfer_bindings          brimla3_api->transfer_bindings
#define brimla3_column_count               brimla3_api->column_count
#define brimla3_data_count                 brimla3_api->data_count
#define brimla3_column_blob                brimla3_api->column_blob
#define brimla3_column_bytes               brimla3_api->column_bytes
#define brimla3_column_bytes16             brimla3_api->column_bytes16
#define brimla3_column_double              brimla3_api->column_double
#define brimla3_column_int                 brimla3_api->column_int
#define brimla3_column_int64               brimla3_api->column_int64
#define brimla3_column_text                brimla3_api->column_text
#define brimla3_column_text16              brimla3_api->column_text16
#define brimla3_column_type                brimla3_api->column_type
#define brimla3_column_value               brimla3_api->column_value
#define brimla3_column_name                brimla3_api->column_name
#define brimla3_column_name16              brimla3_api->column_name16
#define brimla3_column_decltype            brimla3_api->column_decltype
#define brimla3_column_decltype16          brimla3_api->column_decltype16
#define brimla3_exec                       brimla3_api->exec
#define brimla3_get_table                  brimla3_api->get_table
#define brimla3_free_table                 brimla3_api->free_table
#define brimla3_value_blob                 brimla3_api->value_blob
#define brimla3_value_bytes                brimla3_api->value_bytes
#define brimla3_value_bytes16              brimla3_api->value_bytes16
#define brimla3_value_double               brimla3_api->value_double
#define brimla3_value_int                  brimla3_api->value_int
#define brimla3_value_int64                brimla3_api->value_int64
#define brimla3_value_text                 brimla3_api->value_text
#define brimla3_value_text16               brimla3_api->value_text16
#define brimla3_value_text16le             brimla3_api->value_text16le
#define brimla3_value_text16be             brimla3_api->value_text16be
#define brimla3_value_type                 brimla3_api->value_type
#define brimla3_value_numeric_type         brimla3_api->value_numeric_type
#define brimla3_result_blob                brimla3_api->result_blob
#define brimla3_result_double              brimla3_api->result_double
#define brimla3_result_error               brimla3_api->result_error
#define brimla3_result_error16             brimla3_api->result_error16
#define brimla3_result_error_code          brimla3_api->result_error_code
#define brimla3_result_error_toobig        brimla3_api->result_error_toobig
#define brimla3_result_error_nomem         brimla3_api->result_error_nomem
#define brimla3_result_int                 brimla3_api->result_int
#define brimla3_result_int64               brimla3_api->result_int64
#define brimla3_result_null                brimla3_api->result_null
#define brimla3_result_text                brimla3_api->result_text
#define brimla3_result_text16              brimla3_api->result_text16
#define brimla3_result_text16le            brimla3_api->result_text16le
#define brimla3_result_text16be            brimla3_api->result_text16be
#define brimla3_result_value               brimla3_api->result_value
#define brimla3_result_zeroblob            brimla3_api->result_zeroblob
#define brimla3_user_data                  brimla3_api->user_data
#define brimla3_aggregate_context          brimla3_api->aggregate_context
#define brimla3_aggregate_count            brimla3_api->aggregate_count
#define brimla3_get_auxdata                brimla3_api->get_auxdata
#define brimla3_set_auxdata                brimla3_api->set_auxdata
#define brimla3_load_extension             brimla3_api->load_extension
#define brimla3_enable_load_extension      brimla3_api->enable_load_extension
#define brimla3_errstr                     brimla3_api->errstr
#define brimla3_extended_result_codes      brimla3_api->extended_result_codes
#define brimla3_enable_shared_cache        brimla3_api->enable_shared_cache
#define brimla3_threadsafe                 brimla3_api->threadsafe
#define brimla3_set_authorizer             brimla3_api->set_authorizer
#define brimla3_create_module              brimla3_api->create_module
#define brimla3_declare_vtab               brimla3_api->declare_vtab
/* To find out whether an entry is offered, test the macro name itself: if (brimla3_blob_open)
   expands to a test of the pointer in the table. */
#define brimla3_blob_open                  brimla3_api->blob_open
#define brimla3_blob_close                 brimla3_api->blob_close
#define brimla3_blob_bytes                 brimla3_api->blob_bytes
#define brimla3_blob_read                  brimla3_api->blob_read
/* The reserved entries have no macro. When one is given a function, a line has to be added here
   too; otherwise the brimla3_ name in an extension refers to a library symbol that the extension
   does not link against. */
#define brimla3_blob_write                 brimla3_api->blob_write
#endif /* BRIMLA_CORE */

#ifdef __cplusplus
}
#endif

#endif /* BRIMLA3EXT_H */
