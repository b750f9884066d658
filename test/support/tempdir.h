// TempDir: a fresh private directory for one test, removed with everything
// in it when the object is destroyed.
//
//   TempDir dir;                       // e.g. /tmp/brimla-test-XXXXXX
//   std::string db = dir.path("a.db");  // "<dir>/a.db"
//
// The directory is created under $TMPDIR (or /tmp). Creation failure aborts
// the test binary with a message: no test can run without it.
#pragma once

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // The directory itself, absolute, without a trailing slash.
  const std::string &path() const { return dir_; }
  // dir + "/" + name.
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Helpers for tests that inspect files directly.
  bool exists(const std::string &name) const;
  std::string read(const std::string &name) const;  // "" when missing
  void write(const std::string &name, const std::string &bytes) const;

 private:
  std::string dir_;
};
