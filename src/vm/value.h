// Values: the dynamically typed cells of the engine.
//
// Every datum the engine computes, keeps in a register, passes to an SQL
// function or hands to the application is a Value: NULL, a 64-bit integer,
// a double, a text in UTF-8 / UTF-16LE / UTF-16BE, or a blob. This header is
// the door of the value layer: the record, its flag bits, ownership of its
// bytes, conversions, number parsing and rendering, affinities, ordering and
// the size limit. The record codec (vm/record.h) builds on it.
//
// Ownership of non-empty bytes is described by exactly one of Dynamic,
// Static, Ephemeral, Short and AggContext. Dynamic bytes belong to the Value
// and are freed by `destructor` (or brimla3_free when it is null). Ephemeral
// bytes are borrowed (a page, another Value) and must be made writable
// before their owner changes. Short bytes live in `shortBuf`.
#pragma once

#include <cstdint>
#include <type_traits>

#include "brimla3.h"

struct Connection;
struct CollSeq;
struct FunctionDef;
struct BtreeCursor;
struct ExprNode;

// The largest text or blob, zero tail included.
constexpr int64_t MAX_LENGTH = 1000000000;

// Affinity letters: also the characters of the affinity strings attached to
// instructions. On-disk format (stored in compiled programs): do not change.
enum : char {
  AFF_TEXT = 'a',
  AFF_NONE = 'b',
  AFF_NUMERIC = 'c',
  AFF_INTEGER = 'd',
  AFF_REAL = 'e',
};

struct Value {
  // Flag bits. A Value may carry several representation bits at once (Int
  // and Real, Text and Int, ...).
  enum : uint16_t {
    Null = 0x0001,        // the value is NULL
    Text = 0x0002,        // bytes/n hold a text in `encoding`
    Int = 0x0004,         // `integer` is valid
    Real = 0x0008,        // `real` is valid
    Blob = 0x0010,        // bytes/n hold a blob (== Text << 3, relied upon)
    Terminated = 0x0020,  // text followed by a terminator in its encoding
    Dynamic = 0x0040,     // the Value owns bytes; released through destructor
    Static = 0x0080,      // constant bytes that outlive the Value
    Ephemeral = 0x0100,   // borrowed bytes that may change under the Value
    Short = 0x0200,       // bytes point into shortBuf
    AggContext = 0x0400,  // bytes are an unfinished aggregate's context block
    ZeroTail = 0x0800,    // blob followed by `integer` zero bytes not yet stored
  };
  static constexpr uint16_t ReprMask = 0x00FF;  // representation bits
  static constexpr uint16_t OwnerMask = Dynamic | Static | Ephemeral | Short | AggContext;
  static constexpr int ShortSize = 32;

  union {
    int64_t integer;       // Int: the value; ZeroTail: count of zero bytes
    FunctionDef *pFunc;    // AggContext: the aggregate's function definition
  };
  double real;             // Real: the value
  Connection *connection;  // allocator owner of Dynamic bytes (may be null)
  char *bytes;             // text or blob bytes
  int n;                   // bytes of text/blob, no terminator, no zero tail
  uint16_t flags;          // the bits above
  uint8_t type;            // BRIMLA_INTEGER .. BRIMLA_NULL, see brimla3ValueStoreType
  uint8_t encoding;        // BRIMLA_UTF8, BRIMLA_UTF16LE or BRIMLA_UTF16BE
  void (*destructor)(void *);  // frees Dynamic bytes; null: brimla3_free
  char shortBuf[ShortSize];    // texts/blobs up to 30 bytes plus two zero bytes
};
static_assert(std::is_trivially_copyable_v<Value>);
static_assert(Value::Blob == (Value::Text << 3));

// ---- Lifetime --------------------------------------------------------------

// Initialises raw storage as NULL bound to `db` (which may be null).
void brimla3ValueInit(Value *p, Connection *db);
// Initialises `count` consecutive Values (registers) as NULL.
void brimla3ValueInitArray(Value *a, int count, Connection *db);
// A free-standing Value: created NULL; null when allocation fails (the
// connection's mallocFailed is set).
Value *brimla3ValueNew(Connection *db);
// Releases and frees a Value from brimla3ValueNew. Null is harmless.
void brimla3ValueFree(Value *p);
// Releases every Value of an array (registers), leaving them NULL.
void brimla3ValueReleaseArray(Value *a, int count);

// ---- Setting (each setter first releases the previous contents) ---------

void brimla3ValueSetNull(Value *p);
void brimla3ValueSetInt64(Value *p, int64_t i);
// A NaN becomes NULL.
void brimla3ValueSetDouble(Value *p, double r);
// A zero-filled blob of n bytes, kept as a count (negative n counts as 0).
void brimla3ValueSetZeroBlob(Value *p, int n);
// Text (enc = BRIMLA_UTF8/UTF16LE/UTF16BE/UTF16) or blob (enc = 0) of n bytes;
// n < 0 measures up to the terminator in that encoding. xDel is
// BRIMLA_STATIC, BRIMLA_TRANSIENT (copied now; z may point into p's own
// bytes) or a function that frees z. A null z sets NULL. UTF-16 text
// starting with a byte-order mark takes the mark's byte order and drops it.
// Returns BRIMLA_OK or BRIMLA_NOMEM (the Value is then NULL; a destructor
// given for z has been called).
int brimla3ValueSetStr(Value *p, int n, const char *z, uint8_t enc, void (*xDel)(void *));

// ---- Copying ---------------------------------------------------------------

// Copies all fields but the short buffer; the copy's bytes are marked
// `srcType` (Value::Ephemeral or Value::Static) and it has no destructor.
// REQUIRES: `to` holds nothing that needs releasing beyond what is released
// here (it is released first).
void brimla3ValueShallowCopy(Value *to, const Value *from, uint16_t srcType);
// Deep copy: shallow copy as Ephemeral, then made writable (a pure
// zero-filled blob stays a count).
int brimla3ValueCopy(Value *to, const Value *from);
// Moves everything from `from` to `to` (released first); `from` becomes NULL.
void brimla3ValueMove(Value *to, Value *from);

// ---- Ownership -------------------------------------------------------------

// Frees owned bytes (an AggContext Value is finalised first); clears bytes,
// n and destructor. Flags are left to the caller.
void brimla3ValueRelease(Value *p);
// Gives a text/blob Value bytes of its own (Short or Dynamic), terminated by
// two zero bytes; materialises a zero tail.
int brimla3ValueMakeWriteable(Value *p);
// Makes sure a text is followed by a terminator in its encoding.
int brimla3ValueNulTerminate(Value *p);
// Moves Static, Ephemeral or Short bytes into freshly allocated memory
// (Dynamic, Terminated), materialising a zero tail.
int brimla3ValueDynamicify(Value *p);
// Materialises a zero tail: the blob's bytes followed by the zeros.
int brimla3ValueExpandBlob(Value *p);
// Makes `bytes` an owned buffer of at least nByte bytes (Short when it fits,
// else Dynamic). With `preserve`, the current n bytes are kept; otherwise the
// contents are undefined. Representation flags are left to the caller; on
// failure the Value is NULL and BRIMLA_NOMEM is returned.
int brimla3ValueGrow(Value *p, int nByte, int preserve);

// ---- Reading ---------------------------------------------------------------

// Recomputes and returns `type` from the flags.
int brimla3ValueStoreType(Value *p);
int64_t brimla3ValueIntValue(Value *p);
double brimla3ValueRealValue(Value *p);
// The text in encoding enc (may carry BRIMLA_UTF16_ALIGNED; BRIMLA_UTF16 is
// machine order), terminated; null for NULL or when memory ran out.
const void *brimla3ValueText(Value *p, uint8_t enc);
// Byte count of the text in encoding enc (0 for NULL).
int brimla3ValueBytes(Value *p, uint8_t enc);
// Applies NUMERIC coercion, recomputes `type`, returns it.
int brimla3ValueNumericType(Value *p);
// The integer a real converts to: truncation toward zero; beyond the 64-bit
// range it saturates (NaN gives 0).
int64_t brimla3RealToInt64(double r);

// ---- Converting in place -----------------------------------------------------

int brimla3ValueIntegerify(Value *p);   // flags = Int
int brimla3ValueRealify(Value *p);      // flags = Real
int brimla3ValueNumerify(Value *p);     // text/blob -> Int or Real
// Renders a number as text in enc; the numeric bits stay set.
int brimla3ValueStringify(Value *p, uint8_t enc);
// Translates a text to enc (BRIMLA_UTF8, BRIMLA_UTF16LE/BE or BRIMLA_UTF16).
int brimla3ValueChangeEncoding(Value *p, uint8_t enc);
// Applies affinity letter aff; enc is the connection's encoding (for TEXT).
int brimla3ValueApplyAffinity(Value *p, char aff, uint8_t enc);
// A Real also gains Int when it converts to an integer exactly.
void brimla3ValueIntegerAffinity(Value *p);

// ---- Comparing ---------------------------------------------------------------

// NULL < numbers < texts < blobs; texts under pColl when given, else bytes.
// Neither Value is changed (a collation of another encoding works on
// translated copies); a translation that runs out of memory compares that
// side as the empty text.
int brimla3ValueCompare(const Value *p1, const Value *p2, const CollSeq *pColl);

// ---- Aggregates, B-tree payload, limits ------------------------------------

// Runs the aggregate's final callback into the Value; returns the error code
// the callback signalled (BRIMLA_OK otherwise).
int brimla3ValueFinalize(Value *p, FunctionDef *pFunc);
// Fills p with `amount` bytes at `offset` of the key (key != 0) or data of
// the cursor's current entry: a pointer into the page (Ephemeral blob) when
// the range is local, else a copy (Short up to 30 bytes, else Dynamic).
int brimla3ValueFromBtree(BtreeCursor *pCur, int offset, int amount, int key, Value *p);
// Folds a constant expression (a string, integer, real or blob literal, or
// a unary minus over a literal) into a new Value with the affinity applied
// (NONE or 0 counts as NUMERIC for number literals) and texts in enc.
// *ppVal is null when the expression does not fold. On allocation failure
// answers BRIMLA_NOMEM with the connection's mallocFailed set.
int brimla3ValueFromExpr(Connection *db, const ExprNode *pExpr, uint8_t enc, char affinity,
                         Value **ppVal);
// Non-zero when a text or blob (zero tail included) exceeds MAX_LENGTH.
int brimla3ValueTooBig(const Value *p);

// ---- Numbers in text ---------------------------------------------------------

// Text to integer: stores the value of the leading digit run and answers 1
// when the run is the whole rest of the text (after blanks and sign), is
// non-empty and fits in 64 bits. A run too large for 64 bits answers 0 and
// stores the saturated value.
int brimla3Atoi64(const char *z, int64_t *pValue);
// The same on the first n bytes of z (stopping early at a zero byte).
int brimla3Atoi64N(const char *z, int n, int64_t *pValue);
// Text to real: answers the number of characters consumed.
int brimla3AtoF(const char *z, double *pValue);
int brimla3AtoFN(const char *z, int n, double *pValue);
// 1 when the integer literal z (digits after an optional sign) fits in 64
// bits; negFlag says a unary minus negates it, so the number is negative
// when exactly one of the sign and negFlag says so.
int brimla3FitsIn64Bits(const char *z, int negFlag);
// 32-bit parse of a leading run of digits; answers 1 when it fits.
int brimla3GetInt32(const char *z, int *pValue);
// 1 when the text (in enc) is a number with nothing around it; *pRealnum
// (if given) says whether it has a '.' or an exponent.
int brimla3IsNumber(const char *z, int *pRealnum, uint8_t enc);
// The same on exactly n bytes (an embedded zero byte makes it no number).
int brimla3IsNumberN(const char *z, int n, int *pRealnum, uint8_t enc);
// The text form of a real, as users see it: "%!.15g" into zBuf (at least 32
// bytes). Answers the length.
int brimla3RealToText(double r, char *zBuf, int nBuf);
