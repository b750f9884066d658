// Variable-length integers of the record format and the B-tree cells.
//
// On-disk format: do not change. An unsigned 64-bit value is stored
// big-endian in 1 to 9 bytes. Each of the first eight bytes carries 7 bits in
// its low bits and has its high bit set when another byte follows; a ninth
// byte carries 8 full bits. Values below 2^56 take 1 to 8 bytes; from 2^56 up
// (every negative value taken as unsigned) always 9.
//
// The readers trust the caller that a whole varint lies at p (at most 9
// bytes); callers reading untrusted pages bound the offset first.
#pragma once

#include <cstdint>

// Bytes needed for v (1..9).
inline int brimla3VarintLen(uint64_t v) {
  int n = 1;
  if (v >> 56) return 9;
  while (v >>= 7) n++;
  return n;
}

// Writes v at p and returns the byte count (1..9). p needs room for 9 bytes
// unless the caller knows the length.
inline int brimla3PutVarint(unsigned char *p, uint64_t v) {
  if (v <= 0x7f) {
    p[0] = (unsigned char)v;
    return 1;
  }
  if (v >> 56) {
    p[8] = (unsigned char)v;
    v >>= 8;
    for (int i = 7; i >= 0; i--) {
      p[i] = (unsigned char)((v & 0x7f) | 0x80);
      v >>= 7;
    }
    return 9;
  }
  unsigned char buf[8];
  int n = 0;
  do {
    buf[n++] = (unsigned char)((v & 0x7f) | 0x80);
    v >>= 7;
  } while (v != 0);
  buf[0] &= 0x7f;  // the last byte written (lowest bits) ends the varint
  for (int i = 0, j = n - 1; j >= 0; j--, i++) p[i] = buf[j];
  return n;
}

// Reads a varint at p into *v and returns its byte count (1..9).
inline int brimla3GetVarint(const unsigned char *p, uint64_t *v) {
  if (!(p[0] & 0x80)) {
    *v = p[0];
    return 1;
  }
  uint64_t x = p[0] & 0x7f;
  for (int i = 1; i < 8; i++) {
    x = (x << 7) | (p[i] & 0x7f);
    if (!(p[i] & 0x80)) {
      *v = x;
      return i + 1;
    }
  }
  *v = (x << 8) | p[8];
  return 9;
}

// As brimla3GetVarint, keeping only the low 32 bits of the value; the byte
// count is that of the whole varint. Serves record header sizes and serial
// types, which are known to be small.
inline int brimla3GetVarint32(const unsigned char *p, uint32_t *v) {
  if (!(p[0] & 0x80)) {
    *v = p[0];
    return 1;
  }
  if (!(p[1] & 0x80)) {
    *v = ((uint32_t)(p[0] & 0x7f) << 7) | p[1];
    return 2;
  }
  uint64_t x;
  int n = brimla3GetVarint(p, &x);
  *v = (uint32_t)x;
  return n;
}
