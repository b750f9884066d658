// TempDir: creation with mkdtemp, recursive removal with nftw.
#include "support/tempdir.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

TempDir::TempDir() {
  const char *zBase = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string base = (zBase && zBase[0]) ? zBase : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string templ = base + "/brimla-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable, zero-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror("TempDir: mkdtemp");
    abort();
  }
  dir_ = buf.data();
  // A relative TMPDIR gives a relative path; the working directory goes in front so that a later
  // chdir does not change which directory the object means.
  if (dir_[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) dir_ = std::string(cwd) + "/" + dir_;
  }
}

// Returning 0 keeps nftw walking, so an entry that can't be removed does not stop the removal of
// the others.
static int tempDirRemoveEntry(const char *zPath, const struct stat *, int, struct FTW *) {
  remove(zPath);
  return 0;
}

TempDir::~TempDir() {
  // Children first (FTW_DEPTH); symbolic links are removed, not followed.
  nftw(dir_.c_str(), tempDirRemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool TempDir::exists(const std::string &name) const {
  struct stat st;
  // stat follows symbolic links, so a dangling link counts as missing.
  return stat(path(name).c_str(), &st) == 0;
}

std::string TempDir::read(const std::string &name) const {
  std::ifstream in(path(name), std::ios::binary);
  if (!in) return std::string();
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void TempDir::write(const std::string &name, const std::string &bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}
