// ASCII case folding for keywords and every case-insensitive name
// comparison of the engine. Bytes 0x80 and above never fold.
#pragma once

#include <cstdint>

// Maps 'A'..'Z' onto 'a'..'z' and every other byte onto itself.
extern const unsigned char brimla3UpperToLower[256];

// strcmp/strncmp after folding both sides; null sorts before any string.
int brimla3StrICmp(const char *zLeft, const char *zRight);
int brimla3StrNICmp(const char *zLeft, const char *zRight, int n);

inline unsigned char brimla3Tolower(unsigned char c) { return brimla3UpperToLower[c]; }
inline bool brimla3Isspace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool brimla3Isdigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool brimla3Isxdigit(unsigned char c) {
  return brimla3Isdigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
