// UTF-8 and UTF-16 helpers: reading and writing one character, counting, and
// whole-buffer conversion. Invalid input is never an error: it is decoded by
// the fixed rules below, and no reader ever looks at or past its end bound.
//
// UTF-8 decoding: a first byte below 0xC0 is the code point itself (a stray
// continuation byte 0x80-0xBF passes through as that value). A first byte
// from 0xC0 contributes its low bits (0xC0-0xDF: 5, 0xE0-0xEF: 4, 0xF0-0xF7:
// 3, 0xF8-0xFB: 2, 0xFC-0xFD: 1, 0xFE-0xFF: 0) and every following byte in
// 0x80-0xBF up to the end shifts the value left by 6 and adds its low 6 bits,
// however many there are. A multi-byte result below 0x80, in 0xD800-0xDFFF,
// or equal to 0xFFFE or 0xFFFF becomes U+FFFD. Values above 0x10FFFF are
// returned as they are (the writers below deal with them).
//
// UTF-16 decoding: a unit in 0xD800-0xDFFF is combined with the unit after
// it, unchecked, into 0x10000 + ((first & 0x3FF) << 10) + (second & 0x3FF).
// When that partner is missing (text ends) it counts as zero. A trailing odd
// byte is not part of any unit and is ignored.
#pragma once

#include <cstdint>

enum : uint32_t { UTF_REPLACEMENT = 0xFFFD };

// Decodes one UTF-8 character at *pz, reading only below zEnd, and advances
// *pz past it. REQUIRES: *pz < zEnd.
uint32_t brimla3Utf8Read(const unsigned char **pz, const unsigned char *zEnd);

// Writes c as UTF-8 (1 to 4 bytes) and returns the byte count. A value above
// 0x10FFFF is written as U+FFFD. z needs room for 4 bytes.
int brimla3Utf8Write(unsigned char *z, uint32_t c);
// Writes c as one 16-bit unit, or from 0x10000 as a surrogate pair, and
// returns 2 or 4. A value above 0x10FFFF is written as U+FFFD.
int brimla3Utf16leWrite(unsigned char *z, uint32_t c);
int brimla3Utf16beWrite(unsigned char *z, uint32_t c);

// Decodes one UTF-16 character at *pz (little- or big-endian), reading only
// below zEnd, and advances *pz. REQUIRES: zEnd - *pz >= 2.
uint32_t brimla3Utf16Read(const unsigned char **pz, const unsigned char *zEnd, int bigEndian);

// Characters in UTF-8 text of nByte bytes, or up to the zero byte when nByte
// is negative: every byte that is not a continuation byte 0x80-0xBF starts
// a character.
int brimla3Utf8CharLen(const char *z, int nByte);
// Characters in UTF-16 text of nByte bytes (negative: up to a zero unit).
// A unit in 0xD800-0xDFFF and its partner count as one character, as the
// decoder reads them.
int brimla3Utf16CharLen(const void *z, int nByte, int bigEndian);
// Bytes taken by the first nChar characters of UTF-16 text (nChar negative:
// all of it up to a zero unit, which is not counted), never beyond nByte
// bytes (negative nByte: no bound besides the zero unit). Characters are
// counted as brimla3Utf16CharLen counts them.
int brimla3Utf16ByteLen(const void *z, int nByte, int nChar, int bigEndian);

// Whole-buffer conversion, with output bounds that hold for any input
// (terminator included): every UTF-8 byte becomes at most one 16-bit unit;
// every UTF-16 unit at most 3 UTF-8 bytes, except a surrogate cut off by the
// end of the text, which yields 4 bytes from one unit.
inline int brimla3Utf8ToUtf16MaxBytes(int nByte) { return nByte * 2 + 2; }
inline int brimla3Utf16ToUtf8MaxBytes(int nByte) { return nByte * 2 + 1; }

// Converts nIn bytes of UTF-8 into UTF-16 (enc BRIMLA_UTF16LE or
// BRIMLA_UTF16BE) at zOut and appends two zero bytes. REQUIRES: zOut holds
// brimla3Utf8ToUtf16MaxBytes(nIn) bytes. Returns the output bytes written,
// the terminator not counted.
int brimla3Utf8ToUtf16(const void *zIn, int nIn, void *zOut, int enc);
// Converts nIn bytes of UTF-16 (enc BRIMLA_UTF16LE or BRIMLA_UTF16BE) into
// UTF-8 at zOut and appends one zero byte. REQUIRES: zOut holds
// brimla3Utf16ToUtf8MaxBytes(nIn) bytes. Returns the output bytes written,
// the terminator not counted.
int brimla3Utf16ToUtf8(const void *zIn, int nIn, void *zOut, int enc);
