// Formatted printing: one formatting engine with printf-like directives and
// the engine's own (%q %Q %w for SQL quoting, %T tokens, %S table
// references, %r ordinals, %z owned strings), writing into a TextBuilder
// that either grows on the heap or fills a caller's fixed buffer.
//
// The public entry points (brimla3_mprintf, brimla3_vmprintf,
// brimla3_snprintf) are declared in brimla3.h; they format "externally":
// %T, %S and %r end the output there.
#pragma once

#include <cstdarg>
#include <cstdint>

struct Connection;
struct Token;

// Longest text a growable builder may hold.
inline constexpr int TEXT_MAX_LENGTH = 1000000000;
// Size of the initial in-frame buffer of the heap-returning entry points.
inline constexpr int TEXT_BASE_SIZE = 350;

struct TextBuilder {
  char *base;            // the initial buffer (caller's, or in a caller's frame)
  char *text;            // current buffer: base, or a heap buffer; null after a failure
  int length;            // bytes written so far
  int capacity;          // bytes available in text
  uint8_t mallocFailed;  // an allocation failed
  uint8_t growable;      // text may be replaced by a larger heap buffer
  uint8_t tooBig;        // the text reached its limit (growable: TEXT_MAX_LENGTH;
                         // fixed: the buffer's size) and was cut or dropped
  int baseCapacity;      // size of base, restored by brimla3TextReset
};

// Starts a builder on zBase of nBase bytes. growable = 0: the text is cut to
// nBase - 1 bytes; growable = 1: it moves to the heap when zBase is full.
void brimla3TextInit(TextBuilder *p, char *zBase, int nBase, int growable);
// Appends n bytes (n < 0: the zero-terminated z). No-op after a failure.
void brimla3TextAppend(TextBuilder *p, const char *z, int n);
// Appends formatted text, internal directives allowed.
void brimla3TextAppendFormat(TextBuilder *p, const char *zFormat, ...);
// The engine. useInternal = 0 makes %T, %S and %r end the output.
void brimla3FormatInto(TextBuilder *p, int useInternal, const char *zFormat, va_list ap);
// Terminates the text and returns it. A growable builder returns a heap
// string that now belongs to the caller (free it with brimla3_free), or null
// after any failure; the builder is spent (brimla3TextInit it again to
// reuse it, never brimla3TextReset). A fixed builder returns its buffer.
char *brimla3TextFinish(TextBuilder *p);
// Frees a heap buffer and empties the builder (back on its base buffer).
void brimla3TextReset(TextBuilder *p);

// A new string (free with brimla3_free) formatted with internal directives,
// or null when memory ran out or the text grew too big; then db's
// mallocFailed is set when db is given.
char *brimla3MPrintf(Connection *db, const char *zFormat, ...);
char *brimla3VMPrintf(Connection *db, const char *zFormat, va_list ap);

// %S takes two arguments, a FROM-list pointer and an item index. The
// formatter does not know the FROM-list's layout: it asks the compile module,
// which defines this function, for the names of item i. pSrc and i are
// passed through unchanged. Both names may be null; an empty or null
// database name is left out. When no definition is linked (a program built
// without the compile module), %S appends nothing.
struct SrcItemName {
  const char *zDatabase;  // database name as written, or null
  const char *zName;      // table name, or null
};
SrcItemName brimla3SrcItemName(const void *pSrc, int i) __attribute__((weak));
