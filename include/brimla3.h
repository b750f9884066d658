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
/* (declarations of brimla3_mprintf, brimla3_vmprintf, brimla3_snprintf) */

/* ---- util: memory ------------------------------------------------------- */
BRIMLA_API void *brimla3_malloc(int n);
BRIMLA_API void *brimla3_realloc(void *p, int n);
BRIMLA_API void brimla3_free(void *p);
BRIMLA_API brimla3_int64 brimla3_memory_used(void);
BRIMLA_API brimla3_int64 brimla3_memory_highwater(int resetFlag);
BRIMLA_API int brimla3_memory_alarm(void (*callback)(void *, brimla3_int64, int),
                                    void *arg, brimla3_int64 threshold);

/* ---- os: the file-system interface ------------------------------------ */

/* ---- parse: statement completeness ------------------------------------ */

/* ---- api: connections --------------------------------------------------- */

/* ---- api: statements ---------------------------------------------------- */

/* ---- api: values (brimla3_value_*) -------------------------------------- */

/* ---- api: function contexts (brimla3_result_*, aggregate context, aux data) */

/* ---- api: extension loading -------------------------------------------- */

/* ---- vtab: virtual-table modules --------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* BRIMLA3_H */
