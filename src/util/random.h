// The engine's pseudo-random byte generator: RC4 keyed once per process with
// 256 bytes from the default Vfs's randomness operation.
#pragma once

// Fills pBuf with n pseudo-random bytes. Thread-safe.
void brimla3Randomness(int n, void *pBuf);

// Test support: the next brimla3Randomness call seeds the generator again
// from the Vfs (or, with a non-null pKey, from these nKey bytes, so that a
// test can reproduce a sequence).
void brimla3RandomnessReseed(const void *pKey, int nKey);
