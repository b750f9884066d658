// Test harness for SQL function callbacks: builds argument Values, calls a
// scalar callback or an aggregate's steps and final with a real
// FunctionContext, and reads the result back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "api/connection.h"
#include "api/registry.h"
#include "vm/value.h"
#include "vm/vdbe.h"

class FuncHarness {
 public:
  FuncHarness() { brimla3ValueInit(&out_, &db_); }
  ~FuncHarness() {
    brimla3ValueRelease(&out_);
    for (Value &v : args_) brimla3ValueRelease(&v);
  }
  FuncHarness(const FuncHarness &) = delete;
  FuncHarness &operator=(const FuncHarness &) = delete;

  Connection &db() { return db_; }

  // ---- Argument values (owned by the harness) ----
  Value *Null() { return NewValue(); }
  Value *Int(int64_t i) {
    Value *p = NewValue();
    brimla3ValueSetInt64(p, i);
    return p;
  }
  Value *Real(double r) {
    Value *p = NewValue();
    brimla3ValueSetDouble(p, r);
    return p;
  }
  Value *Text(const std::string &s) {
    Value *p = NewValue();
    EXPECT_EQ(BRIMLA_OK, brimla3ValueSetStr(p, (int)s.size(), s.data(), BRIMLA_UTF8,
                                            BRIMLA_TRANSIENT));
    return p;
  }
  Value *Blob(const std::string &bytes) {
    Value *p = NewValue();
    EXPECT_EQ(BRIMLA_OK,
              brimla3ValueSetStr(p, (int)bytes.size(), bytes.data(), 0, BRIMLA_TRANSIENT));
    return p;
  }
  Value *ZeroBlob(int n) {
    Value *p = NewValue();
    brimla3ValueSetZeroBlob(p, n);
    return p;
  }

  // ---- Scalar call ----
  // Calls xFunc with the arguments; the result is in result().
  Value *Call(void (*xFunc)(brimla3_context *, int, brimla3_value **),
              std::initializer_list<Value *> args, void *pUserData = nullptr,
              CollSeq *pColl = nullptr) {
    std::vector<Value *> argv(args);
    brimla3ValueSetNull(&out_);
    def_.pUserData = pUserData;
    FunctionContext ctx = MakeContext(pColl, nullptr);
    xFunc(&ctx, (int)argv.size(), argv.data());
    errCode_ = ctx.isError;
    return &out_;
  }

  // ---- Aggregate: rows of arguments through xStep, then xFinal ----
  Value *Aggregate(void (*xStep)(brimla3_context *, int, brimla3_value **),
                   void (*xFinal)(brimla3_context *),
                   const std::vector<std::vector<Value *>> &rows, void *pUserData = nullptr,
                   CollSeq *pColl = nullptr) {
    Value acc;
    brimla3ValueInit(&acc, &db_);
    def_.pUserData = pUserData;
    def_.xStep = xStep;
    def_.xFinal = xFinal;
    errCode_ = 0;
    for (const auto &row : rows) {
      std::vector<Value *> argv(row);
      brimla3ValueSetNull(&out_);
      FunctionContext ctx = MakeContext(pColl, &acc);
      xStep(&ctx, (int)argv.size(), argv.data());
      acc.n++;
      if (ctx.isError && !errCode_) errCode_ = ctx.isError;
    }
    brimla3ValueSetNull(&out_);
    FunctionContext ctx = MakeContext(pColl, &acc);
    xFinal(&ctx);
    if (ctx.isError) errCode_ = ctx.isError;
    // The final callback is done with the context block: free it as the
    // interpreter does.
    if (acc.flags & Value::AggContext) {
      brimla3_free(acc.bytes);
      acc.bytes = nullptr;
      acc.flags = Value::Null;
    }
    return &out_;
  }

  // ---- Reading the result ----
  Value *result() { return &out_; }
  int errCode() const { return errCode_; }
  int type() { return brimla3_value_type(&out_); }
  int64_t asInt() { return brimla3_value_int64(&out_); }
  double asReal() { return brimla3_value_double(&out_); }
  std::string asText() {
    const unsigned char *z = brimla3_value_text(&out_);
    return z ? std::string((const char *)z, (size_t)brimla3_value_bytes(&out_)) : std::string();
  }
  std::string asBlob() {
    int n = brimla3_value_bytes(&out_);
    const void *p = brimla3_value_blob(&out_);
    return p ? std::string((const char *)p, (size_t)n) : std::string();
  }
  bool tooBig() { return brimla3ValueTooBig(&out_) != 0; }
  // The error message of a failed call (the result Value holds its text).
  std::string errMsg() { return errCode_ ? asText() : std::string(); }

 private:
  Value *NewValue() {
    args_.emplace_back();
    Value *p = &args_.back();
    brimla3ValueInit(p, &db_);
    return p;
  }
  FunctionContext MakeContext(CollSeq *pColl, Value *pMem) {
    FunctionContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.pFunc = &def_;
    ctx.pOut = &out_;
    ctx.pMem = pMem;
    ctx.pColl = pColl;
    return ctx;
  }

  Connection db_;
  FunctionDef def_{};
  Value out_;
  std::deque<Value> args_;
  int errCode_ = 0;
};

// Renders a result for table-driven comparisons: "NULL", "i:42", "r:2.5",
// "t:abc", "b:<hex>", "toobig", or "error:<message>".
inline std::string FuncResultString(FuncHarness &h) {
  if (h.errCode()) return "error:" + h.errMsg();
  if (h.tooBig()) return "toobig";
  switch (h.type()) {
    case BRIMLA_INTEGER:
      return "i:" + std::to_string(h.asInt());
    case BRIMLA_FLOAT: {
      char buf[64];
      snprintf(buf, sizeof buf, "r:%.17g", h.asReal());
      return buf;
    }
    case BRIMLA_TEXT:
      return "t:" + h.asText();
    case BRIMLA_BLOB: {
      std::string s = h.asBlob();
      std::string hex = "b:";
      static const char d[] = "0123456789ABCDEF";
      for (unsigned char c : s) {
        hex += d[c >> 4];
        hex += d[c & 15];
      }
      return hex;
    }
    default:
      return "NULL";
  }
}
