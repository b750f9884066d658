// UTF-8 and UTF-16 reading, writing, counting and conversion. The decoding
// rules for invalid input are described in util/utf.h; every reader stops at
// its end bound.
#include "util/utf.h"

#include "brimla3.h"

// Decodes one character and moves *pz past it. The first byte is read before zEnd is looked at, so
// the caller must ensure *pz < zEnd. The lead byte's marker bits are masked off, then each
// continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) + 0x29 = 0xE9.
uint32_t brimla3Utf8Read(const unsigned char **pz, const unsigned char *zEnd) {
  const unsigned char *z = *pz;
  uint32_t c = *z++;
  // ASCII and a stray continuation byte (0x80 to 0xBF) both come back as their own value, one byte
  // consumed.
  if (c < 0xC0) {
    *pz = z;
    return c;
  }
  if (c < 0xE0) c &= 0x1F;
  else if (c < 0xF0) c &= 0x0F;
  else if (c < 0xF8) c &= 0x07;
  else if (c < 0xFC) c &= 0x03;
  else if (c < 0xFE) c &= 0x01;
  else c = 0;
  // Long runs of continuation bytes shift old bits out of the top; the
  // result stays an unspecified but harmless value.
  while (z < zEnd && (*z & 0xC0) == 0x80) c = (c << 6) + (*z++ & 0x3F);
  *pz = z;
  // A multi-byte form of an ASCII value, such as C0 80 for zero, becomes the replacement here, so
  // it can't pass for a real terminator.
  if (c < 0x80 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) c = UTF_REPLACEMENT;
  return c;
}

// Returns the number of bytes stored, 1 to 4, and adds no terminator; z needs room for four.
int brimla3Utf8Write(unsigned char *z, uint32_t c) {
  if (c < 0x80) {
    z[0] = (unsigned char)c;
    return 1;
  }
  if (c < 0x800) {
    z[0] = (unsigned char)(0xC0 | (c >> 6));
    z[1] = (unsigned char)(0x80 | (c & 0x3F));
    return 2;
  }
  if (c > 0x10FFFF) c = UTF_REPLACEMENT;
  if (c < 0x10000) {
    z[0] = (unsigned char)(0xE0 | (c >> 12));
    z[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    z[2] = (unsigned char)(0x80 | (c & 0x3F));
    return 3;
  }
  // U+1F600 becomes F0 9F 98 80.
  z[0] = (unsigned char)(0xF0 | (c >> 18));
  z[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
  z[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
  z[3] = (unsigned char)(0x80 | (c & 0x3F));
  return 4;
}

// Storing byte by byte makes the result independent of the host's byte order and of z's alignment.
static inline void utfPutUnit(unsigned char *z, uint32_t u, int bigEndian) {
  if (bigEndian) {
    z[0] = (unsigned char)(u >> 8);
    z[1] = (unsigned char)u;
  } else {
    z[0] = (unsigned char)u;
    z[1] = (unsigned char)(u >> 8);
  }
}

static inline uint32_t utfGetUnit(const unsigned char *z, int bigEndian) {
  return bigEndian ? ((uint32_t)z[0] << 8) | z[1] : ((uint32_t)z[1] << 8) | z[0];
}

static int utf16Write(unsigned char *z, uint32_t c, int bigEndian) {
  if (c > 0x10FFFF) c = UTF_REPLACEMENT;
  if (c < 0x10000) {
    utfPutUnit(z, c, bigEndian);
    return 2;
  }
  // For U+1F600, 0xF600 >> 10 is 0x3D, giving the pair D83D DE00. The second unit can skip the
  // subtraction because 0x10000 has no bits in the low ten.
  utfPutUnit(z, 0xD800 + ((c - 0x10000) >> 10), bigEndian);
  utfPutUnit(z + 2, 0xDC00 + (c & 0x3FF), bigEndian);
  return 4;
}

int brimla3Utf16leWrite(unsigned char *z, uint32_t c) { return utf16Write(z, c, 0); }
int brimla3Utf16beWrite(unsigned char *z, uint32_t c) { return utf16Write(z, c, 1); }

// Needs at least two readable bytes at *pz; only the second unit is checked against zEnd.
uint32_t brimla3Utf16Read(const unsigned char **pz, const unsigned char *zEnd, int bigEndian) {
  const unsigned char *z = *pz;
  uint32_t c = utfGetUnit(z, bigEndian);
  z += 2;
  if (c >= 0xD800 && c <= 0xDFFF) {
    // Stays zero when the text ends after a surrogate, so a final D83D decodes to 0x1F400.
    uint32_t c2 = 0;
    if (zEnd - z >= 2) {
      c2 = utfGetUnit(z, bigEndian);
      z += 2;
    }
    c = 0x10000 + ((c & 0x3FF) << 10) + (c2 & 0x3FF);
  }
  *pz = z;
  return c;
}

// Counts the bytes that start a character. With nByte >= 0 zero bytes count too; otherwise the
// first zero ends the text.
int brimla3Utf8CharLen(const char *zIn, int nByte) {
  const unsigned char *z = (const unsigned char *)zIn;
  int nChar = 0;
  if (nByte < 0) {
    for (; *z; z++) {
      if ((*z & 0xC0) != 0x80) nChar++;
    }
  } else {
    for (int i = 0; i < nByte; i++) {
      if ((z[i] & 0xC0) != 0x80) nChar++;
    }
  }
  return nChar;
}

// Returns the byte offset just after the first nChar characters, or the length of the whole text
// when nChar is negative.
int brimla3Utf16ByteLen(const void *zIn, int nByte, int nChar, int bigEndian) {
  const unsigned char *z = (const unsigned char *)zIn;
  int i = 0;
  int seen = 0;
  // Complete units only: a trailing odd byte belongs to no character.
  auto haveUnit = [&](int at) {
    if (nByte >= 0) return at + 2 <= nByte;
    return true;
  };
  while ((nChar < 0 || seen < nChar) && haveUnit(i)) {
    uint32_t u = utfGetUnit(z + i, bigEndian);
    // Leaves before i advances, so the terminator is not part of the length.
    if (u == 0 && nByte < 0) break;
    i += 2;
    if (u >= 0xD800 && u <= 0xDFFF && haveUnit(i)) {
      // The partner belongs to this character, unless the text ends there.
      if (!(nByte < 0 && utfGetUnit(z + i, bigEndian) == 0)) i += 2;
    }
    seen++;
  }
  return i;
}

int brimla3Utf16CharLen(const void *zIn, int nByte, int bigEndian) {
  const unsigned char *z = (const unsigned char *)zIn;
  int nChar = 0;
  int i = 0;
  while (nByte < 0 || i + 2 <= nByte) {
    uint32_t u = utfGetUnit(z + i, bigEndian);
    if (u == 0 && nByte < 0) break;
    i += 2;
    // Pairs units as brimla3Utf16ByteLen does, so counts and offsets agree.
    if (u >= 0xD800 && u <= 0xDFFF && (nByte < 0 || i + 2 <= nByte)) {
      if (!(nByte < 0 && utfGetUnit(z + i, bigEndian) == 0)) i += 2;
    }
    nChar++;
  }
  return nChar;
}

// zOutV needs up to 2 * nIn + 2 bytes, terminator included; the returned length leaves the
// terminator out.
int brimla3Utf8ToUtf16(const void *zIn, int nIn, void *zOutV, int enc) {
  const unsigned char *z = (const unsigned char *)zIn;
  // A negative nIn means empty input here, not zero-terminated text as in the counting functions.
  const unsigned char *zEnd = z + (nIn > 0 ? nIn : 0);
  unsigned char *zOut = (unsigned char *)zOutV;
  unsigned char *zStart = zOut;
  int bigEndian = enc == BRIMLA_UTF16BE;
  while (z < zEnd) {
    if (*z < 0x80) {
      utfPutUnit(zOut, *z++, bigEndian);
      zOut += 2;
      continue;
    }
    zOut += utf16Write(zOut, brimla3Utf8Read(&z, zEnd), bigEndian);
  }
  int n = (int)(zOut - zStart);
  zOut[0] = 0;
  zOut[1] = 0;
  return n;
}

// A unit can grow to three bytes, and a lone surrogate at the end to four, so 2 * nIn + 1 bytes of
// output always suffice.
int brimla3Utf16ToUtf8(const void *zIn, int nIn, void *zOutV, int enc) {
  const unsigned char *z = (const unsigned char *)zIn;
  // Rounds down to whole units (5 becomes 4), which keeps brimla3Utf16Read's unchecked first read
  // inside the input.
  const unsigned char *zEnd = z + (nIn > 0 ? (nIn & ~1) : 0);
  unsigned char *zOut = (unsigned char *)zOutV;
  unsigned char *zStart = zOut;
  int bigEndian = enc == BRIMLA_UTF16BE;
  while (z < zEnd) {
    zOut += brimla3Utf8Write(zOut, brimla3Utf16Read(&z, zEnd, bigEndian));
  }
  int n = (int)(zOut - zStart);
  *zOut = 0;
  return n;
}
