// Big-endian integers: every multi-byte integer in the database file and in
// the journals. On-disk format: do not change.
#pragma once

#include <cstdint>

inline uint32_t brimla3Get2byte(const unsigned char *p) {
  return ((uint32_t)p[0] << 8) | p[1];
}
inline void brimla3Put2byte(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}
inline uint32_t brimla3Get4byte(const unsigned char *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
inline void brimla3Put4byte(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}
// 64-bit forms, for the journal's and the record format's 8-byte fields.
inline uint64_t brimla3Get8byte(const unsigned char *p) {
  return ((uint64_t)brimla3Get4byte(p) << 32) | brimla3Get4byte(p + 4);
}
inline void brimla3Put8byte(unsigned char *p, uint64_t v) {
  brimla3Put4byte(p, (uint32_t)(v >> 32));
  brimla3Put4byte(p + 4, (uint32_t)v);
}
