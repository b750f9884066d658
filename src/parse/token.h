// Token: a slice of SQL text. Tokens never own their bytes unless `dyn` is
// set; the text is not zero-terminated at the token's end.
#pragma once

#include <string_view>

struct Token {
  const char *z;       // first byte of the token (may be null for an empty token)
  unsigned n : 31;     // length in bytes
  unsigned dyn : 1;    // 1 when z was allocated and belongs to the token

  std::string_view view() const { return z ? std::string_view(z, n) : std::string_view(); }
};
