/*
** Brimla: an embedded SQL database engine.
**
** This is the whole public C interface of the library. It is plain C so that
** C programs and extensions can include it; every handle is opaque.
*/
#ifndef BRIMLA3_H
#define BRIMLA3_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(BRIMLA_BUILDING)
#define BRIMLA_API __attribute__((visibility("default")))
#else
#define BRIMLA_API
#endif

#define BRIMLA_VERSION        "3.5.6"
#define BRIMLA_VERSION_NUMBER 3005006

typedef long long int brimla3_int64;
typedef unsigned long long int brimla3_uint64;

/* Opaque handles. */
typedef struct Connection brimla3;            /* one open database connection */
typedef struct Statement brimla3_stmt;        /* one prepared statement */
typedef struct Value brimla3_value;           /* one SQL value */
typedef struct FunctionContext brimla3_context; /* state of one SQL function call */

/* Result codes. The message of a code is looked up on its low byte. */
#define BRIMLA_OK          0
#define BRIMLA_ERROR       1
#define BRIMLA_INTERNAL    2
#define BRIMLA_PERM        3
#define BRIMLA_ABORT       4
#define BRIMLA_BUSY        5
#define BRIMLA_LOCKED      6
#define BRIMLA_NOMEM       7
#define BRIMLA_READONLY    8
#define BRIMLA_INTERRUPT   9
#define BRIMLA_IOERR      10
#define BRIMLA_CORRUPT    11
#define BRIMLA_NOTFOUND   12
#define BRIMLA_FULL       13
#define BRIMLA_CANTOPEN   14
#define BRIMLA_PROTOCOL   15
#define BRIMLA_EMPTY      16
#define BRIMLA_SCHEMA     17
#define BRIMLA_TOOBIG     18
#define BRIMLA_CONSTRAINT 19
#define BRIMLA_MISMATCH   20
#define BRIMLA_MISUSE     21
#define BRIMLA_NOLFS      22
#define BRIMLA_AUTH       23
#define BRIMLA_FORMAT     24
#define BRIMLA_RANGE      25
#define BRIMLA_NOTADB     26
#define BRIMLA_ROW       100
#define BRIMLA_DONE      101

/* Extended I/O error codes: a sub-code times 256 on top of BRIMLA_IOERR. */
#define BRIMLA_IOERR_READ       (BRIMLA_IOERR | (1 << 8))
#define BRIMLA_IOERR_SHORT_READ (BRIMLA_IOERR | (2 << 8))
#define BRIMLA_IOERR_WRITE      (BRIMLA_IOERR | (3 << 8))
#define BRIMLA_IOERR_FSYNC      (BRIMLA_IOERR | (4 << 8))
#define BRIMLA_IOERR_DIR_FSYNC  (BRIMLA_IOERR | (5 << 8))
#define BRIMLA_IOERR_TRUNCATE   (BRIMLA_IOERR | (6 << 8))
#define BRIMLA_IOERR_FSTAT      (BRIMLA_IOERR | (7 << 8))
#define BRIMLA_IOERR_UNLOCK     (BRIMLA_IOERR | (8 << 8))
#define BRIMLA_IOERR_RDLOCK     (BRIMLA_IOERR | (9 << 8))
#define BRIMLA_IOERR_DELETE     (BRIMLA_IOERR | (10 << 8))
#define BRIMLA_IOERR_BLOCKED    (BRIMLA_IOERR | (11 << 8))
#define BRIMLA_IOERR_NOMEM      (BRIMLA_IOERR | (12 << 8))

/* Type codes of a value. */
#define BRIMLA_INTEGER 1
#define BRIMLA_FLOAT   2
#define BRIMLA_TEXT    3
#define BRIMLA_BLOB    4
#define BRIMLA_NULL    5

/* Text encodings. */
#define BRIMLA_UTF8          1
#define BRIMLA_UTF16LE       2
#define BRIMLA_UTF16BE       3
#define BRIMLA_UTF16         4
#define BRIMLA_ANY           5
#define BRIMLA_UTF16_ALIGNED 8

/* Destructor arguments of text and blob setters. */
typedef void (*brimla3_destructor_type)(void *);
#define BRIMLA_STATIC    ((brimla3_destructor_type)0)
#define BRIMLA_TRANSIENT ((brimla3_destructor_type)-1)

/*
** Each section below is owned by one module. Keep declarations grouped by
** the module that defines them.
*/

/* ---- util: formatted printing ------------------------------------------ */
/* A new string from brimla3_malloc (free it with brimla3_free), or NULL when
** memory ran out or the text reached 1,000,000,000 bytes. */
BRIMLA_API char *brimla3_mprintf(const char *zFormat, ...);
BRIMLA_API char *brimla3_vmprintf(const char *zFormat, va_list ap);
/* Writes at most n-1 bytes and a terminator into zBuf and returns zBuf; the
** text is cut to fit. n <= 0 leaves zBuf untouched. */
BRIMLA_API char *brimla3_snprintf(int n, char *zBuf, const char *zFormat, ...);

/* ---- util: memory ------------------------------------------------------- */
BRIMLA_API void *brimla3_malloc(int n);
BRIMLA_API void *brimla3_realloc(void *p, int n);
BRIMLA_API void brimla3_free(void *p);
BRIMLA_API brimla3_int64 brimla3_memory_used(void);
BRIMLA_API brimla3_int64 brimla3_memory_highwater(int resetFlag);
BRIMLA_API int brimla3_memory_alarm(void (*callback)(void *, brimla3_int64, int),
                                    void *arg, brimla3_int64 threshold);

/* ---- os: the file-system interface ------------------------------------ */
/*
** A Vfs stands for one file system: it opens files and offers the
** file-system-wide operations (names, time, randomness, libraries). Every
** open file is an OsFile whose first field points to its OsFileMethods; a
** Vfs may extend the record (szOsFile bytes are allocated by the caller).
** Every result is a BRIMLA_ code unless noted.
*/
typedef struct Vfs brimla3_vfs;
typedef struct OsFile brimla3_file;
typedef struct OsFileMethods brimla3_io_methods;

/* Open flags: one file-kind flag together with the mode flags. */
#define BRIMLA_OPEN_READONLY       0x00000001
#define BRIMLA_OPEN_READWRITE      0x00000002
#define BRIMLA_OPEN_CREATE         0x00000004
#define BRIMLA_OPEN_DELETEONCLOSE  0x00000008
#define BRIMLA_OPEN_EXCLUSIVE      0x00000010
#define BRIMLA_OPEN_MAIN_DB        0x00000100
#define BRIMLA_OPEN_TEMP_DB        0x00000200
#define BRIMLA_OPEN_TRANSIENT_DB   0x00000400
#define BRIMLA_OPEN_MAIN_JOURNAL   0x00000800
#define BRIMLA_OPEN_TEMP_JOURNAL   0x00001000
#define BRIMLA_OPEN_SUBJOURNAL     0x00002000
#define BRIMLA_OPEN_MASTER_JOURNAL 0x00004000

/* Lock levels of one open file; raised one request at a time. */
#define BRIMLA_LOCK_NONE      0
#define BRIMLA_LOCK_SHARED    1
#define BRIMLA_LOCK_RESERVED  2
#define BRIMLA_LOCK_PENDING   3
#define BRIMLA_LOCK_EXCLUSIVE 4

/* Tests of the access operation. */
#define BRIMLA_ACCESS_EXISTS    0
#define BRIMLA_ACCESS_READWRITE 1
#define BRIMLA_ACCESS_READ      2

/* Flags of the sync operation. */
#define BRIMLA_SYNC_NORMAL   0x00002
#define BRIMLA_SYNC_FULL     0x00003
#define BRIMLA_SYNC_DATAONLY 0x00010

/* Bits answered by device_flags. */
#define BRIMLA_DEVICE_SAFE_APPEND 0x00000200
#define BRIMLA_DEVICE_SEQUENTIAL  0x00000400

/* file_control requests: 1 stores the handle's lock level in *(int *)arg. */
#define BRIMLA_FCNTL_LOCKSTATE 1

/* The generic part of every open file; methods is null once closed. */
struct OsFile {
  const struct OsFileMethods *pMethods;
};

struct OsFileMethods {
  int iVersion;                                                   /* 1 */
  int (*close)(struct OsFile *);
  int (*read)(struct OsFile *, void *buf, int amt, brimla3_int64 offset);
  int (*write)(struct OsFile *, const void *buf, int amt, brimla3_int64 offset);
  int (*truncate)(struct OsFile *, brimla3_int64 size);
  int (*sync)(struct OsFile *, int flags);
  int (*file_size)(struct OsFile *, brimla3_int64 *pSize);
  int (*lock)(struct OsFile *, int level);
  int (*unlock)(struct OsFile *, int level);
  int (*check_reserved_lock)(struct OsFile *);       /* 1 when RESERVED+ held */
  int (*file_control)(struct OsFile *, int op, void *arg);
  int (*sector_size)(struct OsFile *);               /* bytes; null means 512 */
  int (*device_flags)(struct OsFile *);              /* BRIMLA_DEVICE_* bits */
};

struct Vfs {
  int iVersion;                /* structure version: 1 */
  int szOsFile;                /* bytes of one open-file record of this Vfs */
  int mxPathname;              /* bytes of a full path name, terminator included */
  struct Vfs *pNext;           /* link of the Vfs list */
  const char *zName;           /* name of this Vfs ("unix" for the built-in one) */
  void *pAppData;              /* owned by whoever registered the Vfs */
  int (*open)(struct Vfs *, const char *zName, struct OsFile *, int flags,
              int *pOutFlags);
  int (*delete_file)(struct Vfs *, const char *zName, int syncDir);
  int (*access)(struct Vfs *, const char *zName, int test);  /* non-zero: holds */
  int (*temp_name)(struct Vfs *, int nOut, char *zOut);
  int (*full_path)(struct Vfs *, const char *zName, int nOut, char *zOut);
  void *(*dl_open)(struct Vfs *, const char *zFilename);
  void (*dl_error)(struct Vfs *, int nByte, char *zErrMsg);
  void *(*dl_symbol)(struct Vfs *, void *pHandle, const char *zSymbol);
  void (*dl_close)(struct Vfs *, void *pHandle);
  int (*randomness)(struct Vfs *, int nByte, char *zOut);    /* bytes filled */
  int (*sleep)(struct Vfs *, int microseconds);              /* microseconds slept */
  int (*current_julian_time)(struct Vfs *, double *pJulianDay);
};

/* The Vfs list. find(null) is the default; register moves a Vfs that is
** already listed; both register and unregister answer BRIMLA_OK. */
BRIMLA_API brimla3_vfs *brimla3_vfs_find(const char *zName);
BRIMLA_API int brimla3_vfs_register(brimla3_vfs *pVfs, int makeDefault);
BRIMLA_API int brimla3_vfs_unregister(brimla3_vfs *pVfs);

/* ---- parse: statement completeness ------------------------------------ */
/* 1 when the zero-terminated text ends with a complete SQL statement (or
** holds none), 0 otherwise. The UTF-16 form takes machine-order text and
** answers BRIMLA_NOMEM when the conversion runs out of memory. */
BRIMLA_API int brimla3_complete(const char *zSql);
BRIMLA_API int brimla3_complete16(const void *zSql);

/* ---- api: connections --------------------------------------------------- */
BRIMLA_API int brimla3_open(const char *zFilename, brimla3 **ppDb);
BRIMLA_API int brimla3_open16(const void *zFilename, brimla3 **ppDb);
BRIMLA_API int brimla3_open_v2(const char *zFilename, brimla3 **ppDb, int flags, const char *zVfs);
BRIMLA_API int brimla3_close(brimla3 *db);
BRIMLA_API int brimla3_errcode(brimla3 *db);
BRIMLA_API const char *brimla3_errmsg(brimla3 *db);
BRIMLA_API const void *brimla3_errmsg16(brimla3 *db);
BRIMLA_API int brimla3_busy_handler(brimla3 *db, int (*xBusy)(void *, int), void *pArg);
BRIMLA_API int brimla3_busy_timeout(brimla3 *db, int ms);
BRIMLA_API void brimla3_interrupt(brimla3 *db);
BRIMLA_API void brimla3_progress_handler(brimla3 *db, int nOps, int (*xProgress)(void *), void *pArg);
BRIMLA_API int brimla3_sleep(int ms);
BRIMLA_API brimla3_int64 brimla3_last_insert_rowid(brimla3 *db);
BRIMLA_API int brimla3_changes(brimla3 *db);
BRIMLA_API int brimla3_total_changes(brimla3 *db);
BRIMLA_API int brimla3_get_autocommit(brimla3 *db);
BRIMLA_API const char *brimla3_libversion(void);
BRIMLA_API int brimla3_libversion_number(void);
BRIMLA_API void *brimla3_trace(brimla3 *db, void (*xTrace)(void *, const char *), void *pArg);
BRIMLA_API void *brimla3_profile(brimla3 *db, void (*xProfile)(void *, const char *, brimla3_uint64),
                                 void *pArg);
BRIMLA_API void *brimla3_commit_hook(brimla3 *db, int (*xCallback)(void *), void *pArg);
BRIMLA_API void *brimla3_rollback_hook(brimla3 *db, void (*xCallback)(void *), void *pArg);
BRIMLA_API void *brimla3_update_hook(brimla3 *db,
                                     void (*xCallback)(void *, int, const char *, const char *,
                                                       brimla3_int64),
                                     void *pArg);
BRIMLA_API int brimla3_create_function(brimla3 *db, const char *zFunctionName, int nArg, int eTextRep,
                                       void *pUserData,
                                       void (*xFunc)(brimla3_context *, int, brimla3_value **),
                                       void (*xStep)(brimla3_context *, int, brimla3_value **),
                                       void (*xFinal)(brimla3_context *));
BRIMLA_API int brimla3_create_function16(brimla3 *db, const void *zFunctionName, int nArg,
                                         int eTextRep, void *pUserData,
                                         void (*xFunc)(brimla3_context *, int, brimla3_value **),
                                         void (*xStep)(brimla3_context *, int, brimla3_value **),
                                         void (*xFinal)(brimla3_context *));
BRIMLA_API int brimla3_overload_function(brimla3 *db, const char *zFuncName, int nArg);
BRIMLA_API int brimla3_create_collation(brimla3 *db, const char *zName, int eTextRep, void *pArg,
                                        int (*xCompare)(void *, int, const void *, int, const void *));
BRIMLA_API int brimla3_create_collation_v2(brimla3 *db, const char *zName, int eTextRep, void *pArg,
                                           int (*xCompare)(void *, int, const void *, int,
                                                           const void *),
                                           void (*xDestroy)(void *));
BRIMLA_API int brimla3_create_collation16(brimla3 *db, const void *zName, int eTextRep, void *pArg,
                                          int (*xCompare)(void *, int, const void *, int,
                                                          const void *));
BRIMLA_API int brimla3_collation_needed(brimla3 *db, void *pArg,
                                        void (*xNeeded)(void *, brimla3 *, int, const char *));
BRIMLA_API int brimla3_collation_needed16(brimla3 *db, void *pArg,
                                          void (*xNeeded)(void *, brimla3 *, int, const void *));
BRIMLA_API int brimla3_file_control(brimla3 *db, const char *zDbName, int op, void *pArg);
/* The fixed message of a result code (looked up on its low byte). */
BRIMLA_API const char *brimla3_errstr(int rc);
/* onoff non-zero: results keep their extended sub-codes (errMask all ones);
** zero: only the low byte (the default). */
BRIMLA_API int brimla3_extended_result_codes(brimla3 *db, int onoff);
/* Process-wide shared-cache switch for connections opened afterwards. */
BRIMLA_API int brimla3_enable_shared_cache(int enable);
/* 1: a connection may be used from several threads, one call at a time. */
BRIMLA_API int brimla3_threadsafe(void);

/* ---- api: statements ---------------------------------------------------- */
BRIMLA_API int brimla3_prepare(brimla3 *db, const char *zSql, int nByte, brimla3_stmt **ppStmt,
                               const char **pzTail);
BRIMLA_API int brimla3_prepare_v2(brimla3 *db, const char *zSql, int nByte, brimla3_stmt **ppStmt,
                                  const char **pzTail);
BRIMLA_API int brimla3_prepare16(brimla3 *db, const void *zSql, int nByte, brimla3_stmt **ppStmt,
                                 const void **pzTail);
BRIMLA_API int brimla3_prepare16_v2(brimla3 *db, const void *zSql, int nByte,
                                    brimla3_stmt **ppStmt, const void **pzTail);
BRIMLA_API int brimla3_step(brimla3_stmt *pStmt);
BRIMLA_API int brimla3_reset(brimla3_stmt *pStmt);
BRIMLA_API int brimla3_finalize(brimla3_stmt *pStmt);
BRIMLA_API int brimla3_expired(brimla3_stmt *pStmt);
BRIMLA_API const char *brimla3_sql(brimla3_stmt *pStmt);
BRIMLA_API brimla3 *brimla3_db_handle(brimla3_stmt *pStmt);

BRIMLA_API int brimla3_bind_blob(brimla3_stmt *pStmt, int i, const void *z, int n,
                                 void (*xDel)(void *));
BRIMLA_API int brimla3_bind_double(brimla3_stmt *pStmt, int i, double v);
BRIMLA_API int brimla3_bind_int(brimla3_stmt *pStmt, int i, int v);
BRIMLA_API int brimla3_bind_int64(brimla3_stmt *pStmt, int i, brimla3_int64 v);
BRIMLA_API int brimla3_bind_null(brimla3_stmt *pStmt, int i);
BRIMLA_API int brimla3_bind_text(brimla3_stmt *pStmt, int i, const char *z, int n,
                                 void (*xDel)(void *));
BRIMLA_API int brimla3_bind_text16(brimla3_stmt *pStmt, int i, const void *z, int n,
                                   void (*xDel)(void *));
BRIMLA_API int brimla3_bind_value(brimla3_stmt *pStmt, int i, const brimla3_value *pValue);
BRIMLA_API int brimla3_bind_zeroblob(brimla3_stmt *pStmt, int i, int n);
BRIMLA_API int brimla3_bind_parameter_count(brimla3_stmt *pStmt);
BRIMLA_API const char *brimla3_bind_parameter_name(brimla3_stmt *pStmt, int i);
BRIMLA_API int brimla3_bind_parameter_index(brimla3_stmt *pStmt, const char *zName);
BRIMLA_API int brimla3_clear_bindings(brimla3_stmt *pStmt);
BRIMLA_API int brimla3_transfer_bindings(brimla3_stmt *pFrom, brimla3_stmt *pTo);

BRIMLA_API int brimla3_column_count(brimla3_stmt *pStmt);
BRIMLA_API int brimla3_data_count(brimla3_stmt *pStmt);
BRIMLA_API const void *brimla3_column_blob(brimla3_stmt *pStmt, int iCol);
BRIMLA_API int brimla3_column_bytes(brimla3_stmt *pStmt, int iCol);
BRIMLA_API int brimla3_column_bytes16(brimla3_stmt *pStmt, int iCol);
BRIMLA_API double brimla3_column_double(brimla3_stmt *pStmt, int iCol);
BRIMLA_API int brimla3_column_int(brimla3_stmt *pStmt, int iCol);
BRIMLA_API brimla3_int64 brimla3_column_int64(brimla3_stmt *pStmt, int iCol);
BRIMLA_API const unsigned char *brimla3_column_text(brimla3_stmt *pStmt, int iCol);
BRIMLA_API const void *brimla3_column_text16(brimla3_stmt *pStmt, int iCol);
BRIMLA_API int brimla3_column_type(brimla3_stmt *pStmt, int iCol);
BRIMLA_API brimla3_value *brimla3_column_value(brimla3_stmt *pStmt, int iCol);
BRIMLA_API const char *brimla3_column_name(brimla3_stmt *pStmt, int iCol);
BRIMLA_API const void *brimla3_column_name16(brimla3_stmt *pStmt, int iCol);
BRIMLA_API const char *brimla3_column_decltype(brimla3_stmt *pStmt, int iCol);
BRIMLA_API const void *brimla3_column_decltype16(brimla3_stmt *pStmt, int iCol);

typedef int (*brimla3_callback)(void *, int, char **, char **);
BRIMLA_API int brimla3_exec(brimla3 *db, const char *zSql, brimla3_callback xCallback, void *pArg,
                            char **pzErrMsg);
BRIMLA_API int brimla3_get_table(brimla3 *db, const char *zSql, char ***pazResult, int *pnRow,
                                 int *pnColumn, char **pzErrMsg);
BRIMLA_API void brimla3_free_table(char **azResult);

/* ---- api: values (brimla3_value_*) -------------------------------------- */
BRIMLA_API const void *brimla3_value_blob(brimla3_value *v);
BRIMLA_API int brimla3_value_bytes(brimla3_value *v);
BRIMLA_API int brimla3_value_bytes16(brimla3_value *v);
BRIMLA_API double brimla3_value_double(brimla3_value *v);
BRIMLA_API int brimla3_value_int(brimla3_value *v);
BRIMLA_API brimla3_int64 brimla3_value_int64(brimla3_value *v);
BRIMLA_API const unsigned char *brimla3_value_text(brimla3_value *v);
BRIMLA_API const void *brimla3_value_text16(brimla3_value *v);
BRIMLA_API const void *brimla3_value_text16le(brimla3_value *v);
BRIMLA_API const void *brimla3_value_text16be(brimla3_value *v);
BRIMLA_API int brimla3_value_type(brimla3_value *v);
BRIMLA_API int brimla3_value_numeric_type(brimla3_value *v);

/* ---- api: function contexts (brimla3_result_*, aggregate context, aux data) */
/* Called only from inside an SQL function callback, with its context. Text
** and blob setters take a byte count (negative: up to the terminator) and a
** destructor argument (BRIMLA_STATIC, BRIMLA_TRANSIENT or a free function). */
BRIMLA_API void brimla3_result_blob(brimla3_context *, const void *, int n, void (*)(void *));
BRIMLA_API void brimla3_result_double(brimla3_context *, double);
BRIMLA_API void brimla3_result_error(brimla3_context *, const char *, int n);
BRIMLA_API void brimla3_result_error16(brimla3_context *, const void *, int n);
BRIMLA_API void brimla3_result_error_code(brimla3_context *, int errCode);
BRIMLA_API void brimla3_result_error_toobig(brimla3_context *);
BRIMLA_API void brimla3_result_error_nomem(brimla3_context *);
BRIMLA_API void brimla3_result_int(brimla3_context *, int);
BRIMLA_API void brimla3_result_int64(brimla3_context *, brimla3_int64);
BRIMLA_API void brimla3_result_null(brimla3_context *);
BRIMLA_API void brimla3_result_text(brimla3_context *, const char *, int n, void (*)(void *));
BRIMLA_API void brimla3_result_text16(brimla3_context *, const void *, int n, void (*)(void *));
BRIMLA_API void brimla3_result_text16le(brimla3_context *, const void *, int n, void (*)(void *));
BRIMLA_API void brimla3_result_text16be(brimla3_context *, const void *, int n, void (*)(void *));
BRIMLA_API void brimla3_result_value(brimla3_context *, brimla3_value *);
BRIMLA_API void brimla3_result_zeroblob(brimla3_context *, int n);
BRIMLA_API void *brimla3_user_data(brimla3_context *);
BRIMLA_API void *brimla3_aggregate_context(brimla3_context *, int nBytes);
BRIMLA_API int brimla3_aggregate_count(brimla3_context *);
BRIMLA_API void *brimla3_get_auxdata(brimla3_context *, int iArg);
BRIMLA_API void brimla3_set_auxdata(brimla3_context *, int iArg, void *, void (*)(void *));

/* ---- api: extension loading -------------------------------------------- */
BRIMLA_API int brimla3_load_extension(brimla3 *db, const char *zFile, const char *zProc,
                                      char **pzErrMsg);
BRIMLA_API int brimla3_enable_load_extension(brimla3 *db, int onoff);

/* ---- api: authorization callback --------------------------------------- */
/*
** While a statement is compiled the authorizer is asked about every operation
** it would perform: (user data, action code, arg1, arg2, database name,
** innermost trigger or view name). It answers BRIMLA_OK, BRIMLA_DENY (the
** statement fails to prepare) or BRIMLA_IGNORE (a column read yields NULL,
** other operations are left out). Setting it expires every prepared
** statement of the connection. A null callback removes it.
*/
#define BRIMLA_DENY   1
#define BRIMLA_IGNORE 2

/* Action codes (arg1, arg2). */
#define BRIMLA_CREATE_INDEX         1  /* index name, table name */
#define BRIMLA_CREATE_TABLE         2  /* table name, NULL */
#define BRIMLA_CREATE_TEMP_INDEX    3  /* index name, table name */
#define BRIMLA_CREATE_TEMP_TABLE    4  /* table name, NULL */
#define BRIMLA_CREATE_TEMP_TRIGGER  5  /* trigger name, table name */
#define BRIMLA_CREATE_TEMP_VIEW     6  /* view name, NULL */
#define BRIMLA_CREATE_TRIGGER       7  /* trigger name, table name */
#define BRIMLA_CREATE_VIEW          8  /* view name, NULL */
#define BRIMLA_DELETE               9  /* table name, NULL */
#define BRIMLA_DROP_INDEX          10  /* index name, table name */
#define BRIMLA_DROP_TABLE          11  /* table name, NULL */
#define BRIMLA_DROP_TEMP_INDEX     12  /* index name, table name */
#define BRIMLA_DROP_TEMP_TABLE     13  /* table name, NULL */
#define BRIMLA_DROP_TEMP_TRIGGER   14  /* trigger name, table name */
#define BRIMLA_DROP_TEMP_VIEW      15  /* view name, NULL */
#define BRIMLA_DROP_TRIGGER        16  /* trigger name, table name */
#define BRIMLA_DROP_VIEW           17  /* view name, NULL */
#define BRIMLA_INSERT              18  /* table name, NULL */
#define BRIMLA_PRAGMA              19  /* pragma name, argument or NULL */
#define BRIMLA_READ                20  /* table name, column name */
#define BRIMLA_SELECT              21  /* NULL, NULL */
#define BRIMLA_TRANSACTION         22  /* "BEGIN", "COMMIT" or "ROLLBACK", NULL */
#define BRIMLA_UPDATE              23  /* table name, column name */
#define BRIMLA_ATTACH              24  /* file name, NULL */
#define BRIMLA_DETACH              25  /* database name, NULL */
#define BRIMLA_ALTER_TABLE         26  /* database name, table name */
#define BRIMLA_REINDEX             27  /* index name, NULL */
#define BRIMLA_ANALYZE             28  /* table name, NULL */
#define BRIMLA_CREATE_VTABLE       29  /* table name, module name */
#define BRIMLA_DROP_VTABLE         30  /* table name, module name */
#define BRIMLA_FUNCTION            31  /* NULL, function name */

BRIMLA_API int brimla3_set_authorizer(brimla3 *db,
                                      int (*xAuth)(void *, int, const char *, const char *,
                                                   const char *, const char *),
                                      void *pUserData);

/* ---- api: incremental blob input and output ---------------------------- */
/*
** A handle on one text or blob value of one row, read and overwritten in
** place in byte ranges; its size never changes. When the row is changed or
** deleted by another statement, reads and writes answer BRIMLA_ABORT and
** only brimla3_blob_close remains useful. While a handle is open it counts
** as an active statement of its connection.
*/
typedef struct BlobHandle brimla3_blob;
BRIMLA_API int brimla3_blob_open(brimla3 *db, const char *zDb, const char *zTable,
                                 const char *zColumn, brimla3_int64 iRow, int writable,
                                 brimla3_blob **ppBlob);
BRIMLA_API int brimla3_blob_close(brimla3_blob *pBlob);
BRIMLA_API int brimla3_blob_bytes(brimla3_blob *pBlob);
BRIMLA_API int brimla3_blob_read(brimla3_blob *pBlob, void *z, int n, int iOffset);
BRIMLA_API int brimla3_blob_write(brimla3_blob *pBlob, const void *z, int n, int iOffset);

/* ---- vtab: virtual-table modules --------------------------------------- */
/*
** A module supplies the rows of its virtual tables. Its method table is
** given to brimla3_create_module and must outlive the registration. Slots
** after update may be null. Every method answers a BRIMLA_ code unless
** noted; a method that fails may leave a message in its instance's zErrMsg
** (allocated with brimla3_malloc; the engine takes it over).
*/
typedef struct brimla3_module brimla3_module;
typedef struct brimla3_vtab brimla3_vtab;
typedef struct brimla3_vtab_cursor brimla3_vtab_cursor;
typedef struct brimla3_index_info brimla3_index_info;

/* One virtual table, created by the module's create or connect method (as
** the first field of a larger record if the module likes). The engine fills
** pModule and nRef after construction; the module owns the rest. */
struct brimla3_vtab {
  const brimla3_module *pModule;
  int nRef;
  char *zErrMsg;
};

/* One scan of a virtual table, created by open; the engine sets pVtab. */
struct brimla3_vtab_cursor {
  brimla3_vtab *pVtab;
};

/* Operators of a constraint handed to bestIndex. */
#define BRIMLA_INDEX_CONSTRAINT_EQ    2
#define BRIMLA_INDEX_CONSTRAINT_GT    4
#define BRIMLA_INDEX_CONSTRAINT_LE    8
#define BRIMLA_INDEX_CONSTRAINT_LT    16
#define BRIMLA_INDEX_CONSTRAINT_GE    32
#define BRIMLA_INDEX_CONSTRAINT_MATCH 64

/* The planning record of bestIndex. Inputs: the constraints of the WHERE
** clause on this table (column -1 is the rowid; usable: the right operand
** can be computed where the table is scanned) and the ORDER BY terms
** offered. Outputs: per constraint, the position (from 1) at which filter
** receives its right operand (0: not needed) and whether the engine may
** skip testing it; the plan number and string handed to filter (the string
** freed with brimla3_free when needToFreeIdxStr is set); whether the rows
** come in the offered order; the estimated cost. */
struct brimla3_index_constraint {
  int iColumn;
  unsigned char op;
  unsigned char usable;
  int iTermOffset;            /* for the engine's own use */
};
struct brimla3_index_orderby {
  int iColumn;
  unsigned char desc;
};
struct brimla3_index_constraint_usage {
  int argvIndex;
  unsigned char omit;
};
struct brimla3_index_info {
  int nConstraint;
  struct brimla3_index_constraint *aConstraint;
  int nOrderBy;
  struct brimla3_index_orderby *aOrderBy;
  struct brimla3_index_constraint_usage *aConstraintUsage;
  int idxNum;
  char *idxStr;
  int needToFreeIdxStr;
  int orderByConsumed;
  double estimatedCost;
};

struct brimla3_module {
  int iVersion;
  /* argv: the module name, the database name, the table name, then each
  ** argument of CREATE VIRTUAL TABLE as written. A constructor must call
  ** brimla3_declare_vtab before it returns success. */
  int (*create)(brimla3 *db, void *pAux, int argc, const char *const *argv,
                brimla3_vtab **ppVTab, char **pzErr);
  int (*connect)(brimla3 *db, void *pAux, int argc, const char *const *argv,
                 brimla3_vtab **ppVTab, char **pzErr);
  int (*bestIndex)(brimla3_vtab *pVTab, brimla3_index_info *pInfo);
  int (*disconnect)(brimla3_vtab *pVTab);
  int (*destroy)(brimla3_vtab *pVTab);
  int (*open)(brimla3_vtab *pVTab, brimla3_vtab_cursor **ppCursor);
  int (*close)(brimla3_vtab_cursor *pCursor);
  int (*filter)(brimla3_vtab_cursor *pCursor, int idxNum, const char *idxStr, int argc,
                brimla3_value **argv);
  int (*next)(brimla3_vtab_cursor *pCursor);
  int (*eof)(brimla3_vtab_cursor *pCursor);              /* non-zero: no row */
  int (*column)(brimla3_vtab_cursor *pCursor, brimla3_context *pCtx, int iCol);
  int (*rowid)(brimla3_vtab_cursor *pCursor, brimla3_int64 *pRowid);
  /* argc 1: delete row argv[0]. argc > 1: argv[0] the old rowid (NULL for
  ** an insert), argv[1] the new rowid (NULL: the module chooses and stores
  ** it in *pRowid), then the column values. */
  int (*update)(brimla3_vtab *pVTab, int argc, brimla3_value **argv, brimla3_int64 *pRowid);
  int (*begin)(brimla3_vtab *pVTab);
  int (*sync)(brimla3_vtab *pVTab);
  int (*commit)(brimla3_vtab *pVTab);
  int (*rollback)(brimla3_vtab *pVTab);
  /* Non-zero: calls of the function zName (lower case) with nArg arguments
  ** whose first argument is a column of this table go to *pxFunc with
  ** *ppArg as user data. */
  int (*findFunction)(brimla3_vtab *pVTab, int nArg, const char *zName,
                      void (**pxFunc)(brimla3_context *, int, brimla3_value **), void **ppArg);
  int (*rename)(brimla3_vtab *pVTab, const char *zNew);
};

/* Registers (or replaces) the module zName on the connection; a replaced
** registration's destructor is called with its client data. xDestroy (may
** be null) runs with pClientData when the registration ends. */
BRIMLA_API int brimla3_create_module(brimla3 *db, const char *zName, const brimla3_module *pModule,
                                     void *pClientData, void (*xDestroy)(void *));
/* Only from inside a module's create or connect method: the columns of the
** table being constructed, as a CREATE TABLE statement. BRIMLA_MISUSE
** outside a constructor; BRIMLA_ERROR (message on the connection) when the
** text is not one plain CREATE TABLE. */
BRIMLA_API int brimla3_declare_vtab(brimla3 *db, const char *zCreateTable);

#ifdef __cplusplus
}
#endif

#endif /* BRIMLA3_H */
