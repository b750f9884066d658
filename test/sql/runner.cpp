// Runs file-driven SQL cases through the public API.
//
// A .test file is a list of records separated by blank lines. Lines starting
// with '#' are comments. Each record starts with a header line:
//
//   statement ok [@N]            the SQL must succeed
//   statement error [CODE] [@N]  the SQL must fail; after a "----" line
//                                comes the expected error message
//   query [rowsort] [header] [@N]
//                                the SQL's rows must equal the lines after
//                                "----": one row per line, values joined by
//                                "|", NULL written NULL (a value holding line
//                                breaks continues on the following lines);
//                                rowsort compares the
//                                rows sorted; header expects the column names
//                                as the first line
//
//   reopen                       closes every connection; the next record
//                                opens the database file again (so that the
//                                schema is read back from the file)
//
// The SQL runs up to the "----" line (or the end of the record) and may hold
// several statements; every statement's rows are collected. "@N" runs the
// record on connection N (1 to 4, default 1); all connections share one
// database file, so locking between connections can be tested. A file that
// uses a second connection or "reopen" always runs on a database file.
//
// Usage: brimla_sql_runner [--file] [--small-cache] FILE.test...
//   --file         keep the database in a temporary file (always true when a
//                  record uses a second connection)
//   --small-cache  512-byte pages and a 10-page cache, to exercise spills,
//                  overflow pages and deep trees
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "brimla3.h"

namespace {

struct Record {
  int line = 0;             // line number of the header
  std::string kind;         // "statement" or "query"
  bool expectError = false;
  std::string errorCode;    // a code name such as BRIMLA_CONSTRAINT, or empty
  bool rowsort = false;
  bool header = false;
  int connection = 1;
  std::string sql;
  std::vector<std::string> expected;
};

struct Options {
  bool onFile = false;
  bool smallCache = false;
};

const char *codeName(int rc) {
  static const char *const kNames[] = {
      "BRIMLA_OK",       "BRIMLA_ERROR",    "BRIMLA_INTERNAL",   "BRIMLA_PERM",
      "BRIMLA_ABORT",    "BRIMLA_BUSY",     "BRIMLA_LOCKED",     "BRIMLA_NOMEM",
      "BRIMLA_READONLY", "BRIMLA_INTERRUPT", "BRIMLA_IOERR",     "BRIMLA_CORRUPT",
      "BRIMLA_NOTFOUND", "BRIMLA_FULL",     "BRIMLA_CANTOPEN",   "BRIMLA_PROTOCOL",
      "BRIMLA_EMPTY",    "BRIMLA_SCHEMA",   "BRIMLA_TOOBIG",     "BRIMLA_CONSTRAINT",
      "BRIMLA_MISMATCH", "BRIMLA_MISUSE",   "BRIMLA_NOLFS",      "BRIMLA_AUTH",
      "BRIMLA_FORMAT",   "BRIMLA_RANGE",    "BRIMLA_NOTADB"};
  int code = rc & 0xff;
  if (code >= 0 && code < (int)(sizeof(kNames) / sizeof(kNames[0]))) return kNames[code];
  if (code == BRIMLA_ROW) return "BRIMLA_ROW";
  if (code == BRIMLA_DONE) return "BRIMLA_DONE";
  return "?";
}

std::vector<std::string> splitWords(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

bool parseFile(const std::string &path, std::vector<Record> &records, std::string &err) {
  std::ifstream in(path);
  if (!in) {
    err = "cannot open " + path;
    return false;
  }
  std::string line;
  int lineno = 0;
  Record cur;
  bool inRecord = false;
  bool afterDashes = false;
  auto finish = [&]() {
    if (inRecord) records.push_back(cur);
    cur = Record();
    inRecord = false;
    afterDashes = false;
  };
  while (std::getline(in, line)) {
    lineno++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inRecord) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> words = splitWords(line);
      cur.line = lineno;
      cur.kind = words[0];
      if (cur.kind != "statement" && cur.kind != "query" && cur.kind != "reopen") {
        err = path + ":" + std::to_string(lineno) + ": unknown record kind '" + words[0] + "'";
        return false;
      }
      for (size_t i = 1; i < words.size(); i++) {
        const std::string &w = words[i];
        if (w == "ok") {
        } else if (w == "error") {
          cur.expectError = true;
        } else if (w == "rowsort") {
          cur.rowsort = true;
        } else if (w == "header") {
          cur.header = true;
        } else if (w[0] == '@') {
          cur.connection = atoi(w.c_str() + 1);
          if (cur.connection < 1 || cur.connection > 4) {
            err = path + ":" + std::to_string(lineno) + ": connection must be @1 to @4";
            return false;
          }
        } else if (w.rfind("BRIMLA_", 0) == 0) {
          cur.errorCode = w;
        } else {
          err = path + ":" + std::to_string(lineno) + ": unknown option '" + w + "'";
          return false;
        }
      }
      inRecord = true;
      continue;
    }
    if (line.empty()) {
      finish();
      continue;
    }
    if (!afterDashes && line == "----") {
      afterDashes = true;
      continue;
    }
    if (afterDashes) {
      cur.expected.push_back(line);
    } else {
      cur.sql += line;
      cur.sql += "\n";
    }
  }
  finish();
  return true;
}

std::string valueText(brimla3_stmt *pStmt, int i) {
  if (brimla3_column_type(pStmt, i) == BRIMLA_NULL) return "NULL";
  const unsigned char *z = brimla3_column_text(pStmt, i);
  int n = brimla3_column_bytes(pStmt, i);
  return std::string(z ? (const char *)z : "", z ? n : 0);
}

// Runs every statement of the text; collects rows (and the first statement's
// column names when asked). Answers the first failing result code.
int runSql(brimla3 *db, const std::string &sql, bool header, std::vector<std::string> &rows,
           std::string &errmsg) {
  const char *zTail = sql.c_str();
  bool headerDone = false;
  while (zTail && *zTail) {
    brimla3_stmt *pStmt = nullptr;
    const char *zStart = zTail;
    int rc = brimla3_prepare_v2(db, zStart, -1, &pStmt, &zTail);
    if (rc == BRIMLA_SCHEMA) {
      // Another connection changed the schema: compile once more against
      // the new one, as brimla3_exec does.
      rc = brimla3_prepare_v2(db, zStart, -1, &pStmt, &zTail);
    }
    if (rc != BRIMLA_OK) {
      errmsg = brimla3_errmsg(db);
      return rc;
    }
    if (pStmt == nullptr) continue;  // only white space or comments remained
    int nCol = brimla3_column_count(pStmt);
    if (header && !headerDone && nCol > 0) {
      std::string names;
      for (int i = 0; i < nCol; i++) {
        if (i) names += "|";
        const char *z = brimla3_column_name(pStmt, i);
        names += z ? z : "";
      }
      rows.push_back(names);
      headerDone = true;
    }
    while ((rc = brimla3_step(pStmt)) == BRIMLA_ROW) {
      std::string row;
      for (int i = 0; i < nCol; i++) {
        if (i) row += "|";
        row += valueText(pStmt, i);
      }
      // One expected line per line of text, so multi-line values stay readable.
      size_t start = 0, nl;
      while ((nl = row.find('\n', start)) != std::string::npos) {
        rows.push_back(row.substr(start, nl - start));
        start = nl + 1;
      }
      rows.push_back(row.substr(start));
    }
    if (rc != BRIMLA_DONE) {
      brimla3_finalize(pStmt);
      errmsg = brimla3_errmsg(db);
      return rc;
    }
    rc = brimla3_finalize(pStmt);
    if (rc != BRIMLA_OK) {
      errmsg = brimla3_errmsg(db);
      return rc;
    }
  }
  return BRIMLA_OK;
}

class Database {
 public:
  Database(const Options &opt, bool needFile) : opt_(opt) {
    if (opt.onFile || needFile) {
      char tmpl[] = "/tmp/brimla_sqltest_XXXXXX";
      char *dir = mkdtemp(tmpl);
      if (dir) {
        dir_ = dir;
        path_ = dir_ + "/test.db";
      }
    } else {
      path_ = ":memory:";
    }
  }
  ~Database() {
    for (brimla3 *&db : conns_) {
      if (db) brimla3_close(db);
    }
    if (!dir_.empty()) {
      unlink(path_.c_str());
      unlink((path_ + "-journal").c_str());
      rmdir(dir_.c_str());
    }
  }
  void closeAll() {
    for (brimla3 *&db : conns_) {
      if (db) brimla3_close(db);
      db = nullptr;
    }
  }
  brimla3 *get(int n) {
    brimla3 *&db = conns_[n - 1];
    if (db == nullptr) {
      if (brimla3_open(path_.c_str(), &db) != BRIMLA_OK) return nullptr;
      if (opt_.smallCache) {
        brimla3_exec(db, "PRAGMA page_size=512; PRAGMA cache_size=10;", nullptr, nullptr,
                     nullptr);
      }
    }
    return db;
  }

 private:
  Options opt_;
  std::string dir_;
  std::string path_;
  brimla3 *conns_[4] = {nullptr, nullptr, nullptr, nullptr};
};

void printLines(const char *title, const std::vector<std::string> &lines) {
  std::cout << "  " << title << ":\n";
  if (lines.empty()) std::cout << "    (nothing)\n";
  for (const std::string &l : lines) std::cout << "    " << l << "\n";
}

// Answers the number of failed records of one file.
int runFile(const std::string &path, const Options &opt) {
  std::vector<Record> records;
  std::string err;
  if (!parseFile(path, records, err)) {
    std::cout << err << "\n";
    return 1;
  }
  bool needFile = std::any_of(records.begin(), records.end(),
                              [](const Record &r) {
                                return r.connection > 1 || r.kind == "reopen";
                              });
  Database database(opt, needFile);
  int failures = 0;
  for (const Record &r : records) {
    if (r.kind == "reopen") {
      database.closeAll();
      continue;
    }
    brimla3 *db = database.get(r.connection);
    if (db == nullptr) {
      std::cout << path << ":" << r.line << ": cannot open the database\n";
      return failures + 1;
    }
    std::vector<std::string> rows;
    std::string errmsg;
    int rc = runSql(db, r.sql, r.header, rows, errmsg);
    std::string where = path + ":" + std::to_string(r.line) + ": ";
    if (r.expectError) {
      std::string want = r.expected.empty() ? std::string() : r.expected[0];
      if (rc == BRIMLA_OK) {
        std::cout << where << "expected an error, the SQL succeeded\n" << r.sql;
        failures++;
      } else if ((!r.errorCode.empty() && r.errorCode != codeName(rc)) ||
                 (!r.expected.empty() && errmsg != want)) {
        std::cout << where << "wrong error\n" << r.sql;
        std::cout << "  expected: " << (r.errorCode.empty() ? "" : r.errorCode + " ") << want
                  << "\n  actual:   " << codeName(rc) << " " << errmsg << "\n";
        failures++;
      }
      continue;
    }
    if (rc != BRIMLA_OK) {
      std::cout << where << "unexpected error " << codeName(rc) << ": " << errmsg << "\n"
                << r.sql;
      failures++;
      continue;
    }
    if (r.kind != "query") continue;
    std::vector<std::string> expected = r.expected;
    if (r.rowsort) {
      auto first = rows.begin() + (r.header && !rows.empty() ? 1 : 0);
      std::sort(first, rows.end());
      auto efirst = expected.begin() + (r.header && !expected.empty() ? 1 : 0);
      std::sort(efirst, expected.end());
    }
    if (rows != expected) {
      std::cout << where << "wrong result\n" << r.sql;
      printLines("expected", expected);
      printLines("actual", rows);
      failures++;
    }
  }
  return failures;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--file") == 0) {
      opt.onFile = true;
    } else if (strcmp(argv[i], "--small-cache") == 0) {
      opt.smallCache = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::cerr << "usage: " << argv[0] << " [--file] [--small-cache] FILE.test...\n";
    return 2;
  }
  int failures = 0;
  for (const std::string &f : files) failures += runFile(f, opt);
  if (failures) std::cout << failures << " failed record(s)\n";
  return failures ? 1 : 0;
}
