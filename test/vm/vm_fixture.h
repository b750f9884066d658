// A connection-less harness for hand-built programs: a bare Connection, a
// Statement built through the program-building API, and a step that plays
// the library interface's part (count the statement as running on its
// first step).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/connection.h"
#include "util/mem.h"
#include "vm/value.h"
#include "vm/vdbe.h"
#include "vm/vdbe_int.h"

// What the connection layer last recorded (see record_error in the test).
extern int gVmTestErrCode;
extern std::string gVmTestErrMsg;

// A constant to load into a register.
struct VmConst {
  enum Kind { kNull, kInt, kReal, kText, kBlob } kind = kNull;
  int64_t i = 0;
  double r = 0;
  std::string s;
  static VmConst Make(Kind k) {
    VmConst c;
    c.kind = k;
    return c;
  }
  static VmConst Null() { return Make(kNull); }
  static VmConst Int(int64_t v) { VmConst c = Make(kInt); c.i = v; return c; }
  static VmConst Real(double v) { VmConst c = Make(kReal); c.r = v; return c; }
  static VmConst Text(std::string v) { VmConst c = Make(kText); c.s = std::move(v); return c; }
  static VmConst Blob(std::string v) { VmConst c = Make(kBlob); c.s = std::move(v); return c; }
};

class VmTest : public ::testing::Test {
 protected:
  Connection db{};
  Statement *v = nullptr;

  void SetUp() override {
    gVmTestErrCode = 0;
    gVmTestErrMsg.clear();
    v = brimla3VdbeCreate(&db);
    ASSERT_NE(v, nullptr);
  }
  void TearDown() override {
    while (db.statements) brimla3VdbeFinalize(db.statements);
    EXPECT_EQ(db.activeStatements, 0);
  }

  // Emits the instructions that load c into register reg.
  void load(int reg, const VmConst &c) {
    switch (c.kind) {
      case VmConst::kNull:
        brimla3VdbeAddOp2(v, OP_Null, 0, reg);
        break;
      case VmConst::kInt:
        if (c.i >= INT32_MIN && c.i <= INT32_MAX) {
          brimla3VdbeAddOp2(v, OP_Integer, (int)c.i, reg);
        } else {
          int64_t *p = (int64_t *)brimla3_malloc(sizeof(int64_t));
          *p = c.i;
          brimla3VdbeAddOp4(v, OP_Int64, 0, reg, 0, (const char *)p, P4_INT64);
        }
        break;
      case VmConst::kReal: {
        double *p = (double *)brimla3_malloc(sizeof(double));
        *p = c.r;
        brimla3VdbeAddOp4(v, OP_Real, 0, reg, 0, (const char *)p, P4_REAL);
        break;
      }
      case VmConst::kText:
        brimla3VdbeAddOp4(v, OP_String8, 0, reg, 0, c.s.c_str(), 0);
        break;
      case VmConst::kBlob: {
        char *z = brimla3DbStrNDup(&db, c.s.data(), (int)c.s.size());
        brimla3VdbeAddOp4(v, OP_Blob, (int)c.s.size(), reg, 0, z, P4_DYNAMIC);
        break;
      }
    }
  }

  void ready(int nReg, int nCursor = 0, int nVar = 0, int explain = 0) {
    brimla3VdbeMakeReady(v, nReg, nCursor, nVar, explain);
  }

  // One step as the library interface does it.
  int step() {
    if (v->pc < 0) {
      db.activeStatements++;
      v->pc = 0;
    }
    return brimla3VdbeExec(v);
  }

  // One step of an EXPLAIN program, as the library interface does it.
  int list() {
    if (v->pc < 0) {
      db.activeStatements++;
      v->pc = 0;
    }
    return brimla3VdbeList(v);
  }

  // Steps to the end and collects the first column of every row as text
  // ("NULL" for NULL), with its type letter: i, r, t, b, n.
  std::vector<std::string> rows(int *pRc = nullptr) {
    std::vector<std::string> out;
    int rc;
    while ((rc = step()) == BRIMLA_ROW) {
      std::string row;
      for (int i = 0; i < brimla3VdbeDataCount(v); i++) {
        if (i) row += "|";
        row += show(brimla3VdbeResultValue(v, i));
      }
      out.push_back(row);
    }
    if (pRc) *pRc = rc;
    return out;
  }

  static std::string show(Value *p) {
    switch (brimla3ValueStoreType(p)) {
      case BRIMLA_NULL: return "n:NULL";
      case BRIMLA_INTEGER: return "i:" + std::to_string(p->integer);
      case BRIMLA_FLOAT: {
        char buf[40];
        brimla3RealToText(p->real, buf, sizeof buf);
        return std::string("r:") + buf;
      }
      case BRIMLA_TEXT: {
        const char *z = (const char *)brimla3ValueText(p, BRIMLA_UTF8);
        return std::string("t:") + (z ? z : "<no memory>");
      }
      default:
        if (p->flags & Value::ZeroTail) brimla3ValueExpandBlob(p);
        return "b:" + std::string(p->bytes ? p->bytes : "", (size_t)p->n);
    }
  }
};
