// The public accessors of a Value (brimla3_value_*): function arguments,
// result columns and copies the application holds. Each one converts
// through the value layer; an allocation failure answers 0, 0.0 or null and
// is recorded on the Value's connection.
#include "vm/value.h"

extern "C" {

BRIMLA_API const void *brimla3_value_blob(brimla3_value *v) {
  if (v->flags & (Value::Blob | Value::Text)) {
    if (brimla3ValueExpandBlob(v) != BRIMLA_OK) return nullptr;
    v->flags = (uint16_t)((v->flags & ~Value::Text) | Value::Blob);
    return v->n ? v->bytes : nullptr;
  }
  return brimla3ValueText(v, BRIMLA_UTF8);
}

BRIMLA_API int brimla3_value_bytes(brimla3_value *v) {
  return brimla3ValueBytes(v, BRIMLA_UTF8);
}

BRIMLA_API int brimla3_value_bytes16(brimla3_value *v) {
  return brimla3ValueBytes(v, BRIMLA_UTF16);
}

BRIMLA_API double brimla3_value_double(brimla3_value *v) {
  return brimla3ValueRealValue(v);
}

BRIMLA_API int brimla3_value_int(brimla3_value *v) {
  return (int)brimla3ValueIntValue(v);
}

BRIMLA_API brimla3_int64 brimla3_value_int64(brimla3_value *v) {
  return brimla3ValueIntValue(v);
}

BRIMLA_API const unsigned char *brimla3_value_text(brimla3_value *v) {
  return (const unsigned char *)brimla3ValueText(v, BRIMLA_UTF8);
}

BRIMLA_API const void *brimla3_value_text16(brimla3_value *v) {
  return brimla3ValueText(v, BRIMLA_UTF16);
}

BRIMLA_API const void *brimla3_value_text16le(brimla3_value *v) {
  return brimla3ValueText(v, BRIMLA_UTF16LE);
}

BRIMLA_API const void *brimla3_value_text16be(brimla3_value *v) {
  return brimla3ValueText(v, BRIMLA_UTF16BE);
}

BRIMLA_API int brimla3_value_type(brimla3_value *v) {
  return v->type;
}

BRIMLA_API int brimla3_value_numeric_type(brimla3_value *v) {
  return brimla3ValueNumericType(v);
}

}  // extern "C"
