// RecordingVfs: a Vfs named "record" that passes every call to "unix" and
// logs the file operations that matter for the order of a commit:
//   "W<kind> <offset> <amount>", "S<kind>", "T<kind> <size>", "D<kind>"
// where kind is 'd' (database), 'j' (journal), 'm' (master journal), 's'
// (statement journal) or 'o' (other). Header-only: used by the pager tests.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "brimla3.h"
#include "os/os.h"

// Forwards file and VFS calls to the real implementation and keeps an in-memory trace of writes,
// syncs, truncates and deletes. Constructing the singleton registers the VFS, so instance() has to
// run before a database is opened under its name. xOpen then ties each File wrapper to a real
// file, and the method table routes later calls through that wrapper. Entries from different files
// share one log, which keeps their relative order visible; a test clears it, runs its work, then
// reads or filters it.
class RecordingVfs {
 public:
  static RecordingVfs &instance() {
    static RecordingVfs r;
    return r;
  }
  const char *name() const { return "record"; }
  // Returns a copy made under the lock, so a caller can walk it while other threads keep adding.
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
  }
  // Log entries that start with prefix, in order.
  std::vector<std::string> filter(const std::string &prefix) {
    std::vector<std::string> out;
    for (auto &e : log()) {
      // An entry shorter than prefix does not match, and an empty prefix matches everything. With
      // "Wj", "Wj 0 512" is kept and "Wd 0 1024" is not.
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    }
    return out;
  }

 private:
  struct File {
    // Must stay the first member: F() casts the OsFile pointer straight to File.
    OsFile base;
    // Allocated by the open in xOpen and released in xClose.
    OsFile *pReal;
    char kind;
  };

  // Suffixes are tested against the end of the name, so "a.db-journal" gives 'j', not 'd'.
  // "a.db-mj01" gives 'm' because "-mj" may stand anywhere; a null name gives 'o'.
  static char kindOf(const char *z) {
    if (!z) return 'o';
    size_t n = std::strlen(z);
    auto ends = [&](const char *s) {
      size_t m = std::strlen(s);
      // The length test comes first, since z + n - m would point before the string when the name
      // is shorter than the suffix.
      return n >= m && std::strcmp(z + n - m, s) == 0;
    };
    if (ends("-journal")) return 'j';
    if (ends("-stmtjrnl")) return 's';
    if (std::strstr(z, "-mj")) return 'm';
    if (ends(".db")) return 'd';
    return 'o';
  }
  // The lock covers just the append, not the forwarded I/O that follows it.
  void add(std::string s) {
    std::lock_guard<std::mutex> g(mu_);
    log_.push_back(std::move(s));
  }
  static Vfs *real() { return brimla3_vfs_find("unix"); }
  static File *F(OsFile *p) { return (File *)p; }

  static int xClose(OsFile *p) {
    int rc = brimla3OsCloseFree(F(p)->pReal);
    F(p)->pReal = nullptr;
    return rc;
  }
  static int xRead(OsFile *p, void *b, int n, brimla3_int64 o) {
    return brimla3OsRead(F(p)->pReal, b, n, o);
  }
  static int xWrite(OsFile *p, const void *b, int n, brimla3_int64 o) {
    // Logged before forwarding, so a write that fails is in the log too. 512 bytes at offset 1024
    // of a journal give "Wj 1024 512".
    instance().add(std::string("W") + F(p)->kind + " " + std::to_string(o) + " " +
                   std::to_string(n));
    return brimla3OsWrite(F(p)->pReal, b, n, o);
  }
  static int xTruncate(OsFile *p, brimla3_int64 sz) {
    instance().add(std::string("T") + F(p)->kind + " " + std::to_string(sz));
    return brimla3OsTruncate(F(p)->pReal, sz);
  }
  static int xSync(OsFile *p, int flags) {
    instance().add(std::string("S") + F(p)->kind);
    return brimla3OsSync(F(p)->pReal, flags);
  }
  static int xFileSize(OsFile *p, brimla3_int64 *pSize) {
    int64_t sz = 0;
    int rc = brimla3OsFileSize(F(p)->pReal, &sz);
    *pSize = sz;
    return rc;
  }
  static int xLock(OsFile *p, int l) { return brimla3OsLock(F(p)->pReal, l); }
  static int xUnlock(OsFile *p, int l) { return brimla3OsUnlock(F(p)->pReal, l); }
  static int xCheck(OsFile *p) { return brimla3OsCheckReservedLock(F(p)->pReal); }
  static int xFcntl(OsFile *p, int op, void *a) {
    return brimla3OsFileControl(F(p)->pReal, op, a);
  }
  static int xSector(OsFile *p) { return brimla3OsSectorSize(F(p)->pReal); }
  static int xDevice(OsFile *p) { return brimla3OsDeviceFlags(F(p)->pReal); }

  static const OsFileMethods *methods() {
    static const OsFileMethods m = {
        .iVersion = 1, .close = xClose, .read = xRead, .write = xWrite,
        .truncate = xTruncate, .sync = xSync, .file_size = xFileSize, .lock = xLock,
        .unlock = xUnlock, .check_reserved_lock = xCheck, .file_control = xFcntl,
        .sector_size = xSector, .device_flags = xDevice};
    return &m;
  }
  static int xOpen(Vfs *, const char *z, OsFile *p, int flags, int *pOut) {
    File *f = F(p);
    // Stays null until the real open succeeds, so a failed open leaves no methods attached to a
    // half-filled File.
    f->base.pMethods = nullptr;
    int rc = brimla3OsOpenMalloc(real(), z, &f->pReal, flags, pOut);
    if (rc != BRIMLA_OK) return rc;
    f->kind = kindOf(z);
    f->base.pMethods = methods();
    return BRIMLA_OK;
  }
  static int xDelete(Vfs *, const char *z, int syncDir) {
    // No File exists here, so the kind comes from the name.
    instance().add(std::string("D") + kindOf(z));
    return brimla3OsDelete(real(), z, syncDir);
  }
  // The calls below hand on real() in place of the Vfs they receive, so the underlying code works
  // with its own object.
  static int xAccess(Vfs *, const char *z, int t) { return brimla3OsAccess(real(), z, t); }
  static int xTemp(Vfs *, int n, char *z) { return brimla3OsTempName(real(), n, z); }
  static int xFull(Vfs *, const char *z, int n, char *o) {
    return brimla3OsFullPath(real(), z, n, o);
  }
  static void *xDlOpen(Vfs *, const char *z) { return brimla3OsDlOpen(real(), z); }
  static void xDlError(Vfs *, int n, char *z) { brimla3OsDlError(real(), n, z); }
  static void *xDlSym(Vfs *, void *h, const char *z) { return brimla3OsDlSym(real(), h, z); }
  static void xDlClose(Vfs *, void *h) { brimla3OsDlClose(real(), h); }
  static int xRandom(Vfs *, int n, char *z) { return brimla3OsRandomness(real(), n, z); }
  static int xSleep(Vfs *, int us) { return brimla3OsSleep(real(), us); }
  static int xTime(Vfs *, double *p) { return brimla3OsCurrentTime(real(), p); }

  RecordingVfs() {
    // szOsFile is the size of File, not OsFile, so that storage sized from it also holds pReal and
    // kind. real() is dereferenced here, so "unix" must already be available.
    vfs_ = Vfs{.iVersion = 1, .szOsFile = (int)sizeof(File), .mxPathname = real()->mxPathname,
               .pNext = nullptr, .zName = "record", .pAppData = nullptr, .open = xOpen,
               .delete_file = xDelete, .access = xAccess, .temp_name = xTemp,
               .full_path = xFull, .dl_open = xDlOpen, .dl_error = xDlError,
               .dl_symbol = xDlSym, .dl_close = xDlClose, .randomness = xRandom,
               .sleep = xSleep, .current_julian_time = xTime};
    brimla3_vfs_register(&vfs_, 0);
  }

  Vfs vfs_;
  std::mutex mu_;
  std::vector<std::string> log_;
};
