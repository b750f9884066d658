// The fault-injecting Vfs "fault": failure rules, per-file durable images and
// the power-loss replay. See fault_vfs.h for the model and its use.
#include "support/fault_vfs.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "os/os.h"

namespace {

// One unsynced change of a file.
struct FaultPendingOp {
  bool isTruncate;
  int64_t offset;  // write offset, or the new size of a truncate
  std::string bytes;
};

// What is known of one file (by full path). Never freed, so open handles
// may keep a pointer across reset().
struct FaultFileTrack {
  std::string path;
  bool known = false;    // durable image captured since the last reset
  bool exists = false;   // durable: the file exists
  std::string durable;   // durable content
  std::vector<FaultPendingOp> pending;  // since the last sync, before the crash
  std::array<int, kFaultOpCount> counts{};  // calls since the last reset
};

// Each rule has its own counter that starts when failAt() adds it, so n = 1 means the next
// matching call, whatever happened before.
struct FaultRule {
  FaultOp op;
  int n;
  int rc;
  bool persistent;
  std::string suffix;  // empty: every file
  int seen = 0;
};

// mode and seed play no part when the crash happens; reboot() uses them later to decide which
// pending changes survive.
struct FaultCrashRule {
  bool armed = false;
  FaultOp op = FaultOp::Write;
  int n = 0;
  CrashMode mode = CrashMode::DropAll;
  uint32_t seed = 0;
  std::string suffix;
  int seen = 0;
};

// One open file of "fault": the generic part, then the wrapped "unix" file
// in the same record (at realOffset).
struct FaultFile {
  // Must stay the first member: faultFile() casts the OsFile pointer it is given straight to
  // FaultFile.
  OsFile base;
  OsFile *pReal;
  FaultFileTrack *pTrack;  // the file's path and counts; never null once open
  bool durable;       // false for files deleted on close: no image kept
};

// Rounds the size up to a multiple of 16 so that the wrapped record starts aligned: 40 becomes 48,
// and 48 stays 48.
constexpr size_t kFaultRealOffset = (sizeof(FaultFile) + 15) & ~(size_t)15;

// An empty suffix matches every path. The size test comes first because the subtraction would wrap
// around for a path shorter than the suffix.
bool faultEndsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Gives relative and absolute names of a file the same track: in /tmp, "a.db" becomes "/tmp/a.db".
// Links and ".." are not resolved, so such spellings get tracks of their own. A null path gives an
// empty string, for which faultOpen() keeps no image.
std::string faultAbsolutePath(const char *zPath) {
  if (!zPath) return std::string();
  if (zPath[0] == '/') return zPath;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return zPath;
  return std::string(cwd) + "/" + zPath;
}

// Reads a whole file; false when it does not exist.
bool faultReadWholeFile(const std::string &path, std::string *pOut) {
  pOut->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pOut->append(buf, (size_t)n);
  }
  close(fd);
  return true;
}

void faultApplyWrite(std::string *pData, int64_t offset, const char *z, size_t n) {
  // A write beyond the end fills the gap with zeros, as a file does. With 3 bytes held, 2 bytes
  // written at offset 5 make the size 7 and leave bytes 3 and 4 zero.
  if ((size_t)offset + n > pData->size()) pData->resize((size_t)offset + n, '\0');
  memcpy(&(*pData)[(size_t)offset], z, n);
}

void faultApplyOp(std::string *pData, const FaultPendingOp &op) {
  if (op.isTruncate) {
    pData->resize((size_t)op.offset, '\0');
  } else {
    faultApplyWrite(pData, op.offset, op.bytes.data(), op.bytes.size());
  }
}

}  // namespace

// The state shared by all callbacks, guarded by mutex. clear() leaves sectorSize and deviceFlags
// alone, so both outlive reset() and reboot().
struct FaultVfs::State {
  std::recursive_mutex mutex;
  Vfs vfs;
  Vfs *pUnix = nullptr;
  std::map<std::string, FaultFileTrack *> tracks;   // by full path
  std::vector<FaultRule> rules;
  int failures = 0;
  FaultCrashRule crash;
  bool crashed = false;
  int sectorSize = 512;
  int deviceFlags = 0;

  FaultFileTrack *track(const std::string &path) {
    FaultFileTrack *&p = tracks[path];
    if (!p) {
      p = new FaultFileTrack;
      p->path = path;
    }
    return p;
  }

  // Captures the durable image of a file first seen since the last reset.
  void capture(FaultFileTrack *pTrack) {
    // Callers must capture before their change reaches the real file, because whatever is on disk
    // at that moment counts as durable. Later calls stop here, so unsynced bytes are not mistaken
    // for durable ones.
    if (pTrack->known) return;
    pTrack->known = true;
    pTrack->exists = faultReadWholeFile(pTrack->path, &pTrack->durable);
    pTrack->pending.clear();
  }

  // Counts one call and answers the injected result code, or BRIMLA_OK.
  int check(FaultOp op, FaultFileTrack *pTrack) {
    const std::string &path = pTrack->path;
    // Counted before the rules are consulted, so count() includes calls that were made to fail.
    pTrack->counts[(int)op]++;
    int rc = BRIMLA_OK;
    for (FaultRule &r : rules) {
      if (r.op != op || !faultEndsWith(path, r.suffix)) continue;
      // Every matching rule counts the call, even when an earlier one has already supplied the
      // result; the rule added first decides the code. With n = 2, call 2 alone fails, or call 2
      // and all later ones when persistent.
      r.seen++;
      if (r.seen == r.n || (r.persistent && r.seen > r.n)) {
        if (rc == BRIMLA_OK) rc = r.rc;
      }
    }
    if (rc != BRIMLA_OK) failures++;
    return rc;
  }

  // Called after a successful write or sync (before any crash).
  void maybeCrash(FaultOp op, const std::string &path) {
    // A crash only sets a flag. Calls still reach the real files and succeed afterwards, but the
    // images stop changing, and reboot() later rebuilds the files from them. With n = 3, the third
    // successful matching call is the last one recorded.
    if (!crash.armed || crashed || crash.op != op || !faultEndsWith(path, crash.suffix)) return;
    if (++crash.seen == crash.n) crashed = true;
  }

  void clear() {
    // Tracks are emptied and not erased, because open files hold pointers to them. With known
    // false, the next capture takes the content then on disk as durable.
    for (auto &entry : tracks) {
      entry.second->known = false;
      entry.second->exists = false;
      entry.second->durable.clear();
      entry.second->pending.clear();
      entry.second->counts.fill(0);
    }
    rules.clear();
    failures = 0;
    crash = FaultCrashRule();
    crashed = false;
  }
};

static FaultVfs::State *faultState();

static FaultFile *faultFile(OsFile *p) { return (FaultFile *)p; }

// ---- File methods -------------------------------------------------------------

static int faultClose(OsFile *pOs) {
  FaultFile *p = faultFile(pOs);
  int rc = brimla3OsClose(p->pReal);
  // Pending changes stay on the track: closing a file does not make them durable.
  p->base.pMethods = nullptr;
  return rc;
}

static int faultRead(OsFile *pOs, void *pBuf, int amt, brimla3_int64 offset) {
  FaultFile *p = faultFile(pOs);
  FaultVfs::State *s = faultState();
  {
    std::lock_guard<std::recursive_mutex> g(s->mutex);
    int rc = s->check(FaultOp::Read, p->pTrack);
    // An injected failure returns before the real file is read, so the buffer is left untouched.
    if (rc != BRIMLA_OK) return rc;
  }
  return p->pReal->pMethods->read(p->pReal, pBuf, amt, offset);
}

static int faultWrite(OsFile *pOs, const void *pBuf, int amt, brimla3_int64 offset) {
  FaultFile *p = faultFile(pOs);
  FaultVfs::State *s = faultState();
  // Held across the real write and the push below, so that pending keeps the order in which the
  // changes reached the file.
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  int rc = s->check(FaultOp::Write, p->pTrack);
  if (rc != BRIMLA_OK) return rc;
  if (p->durable) s->capture(p->pTrack);
  rc = p->pReal->pMethods->write(p->pReal, pBuf, amt, offset);
  // After the crash the caller still sees success, but the write goes unrecorded and reboot()
  // discards it.
  if (rc != BRIMLA_OK || s->crashed) return rc;
  if (p->durable) {
    // Copies the bytes, since the caller may reuse its buffer long before a sync or replay needs
    // them.
    p->pTrack->pending.push_back(
        FaultPendingOp{false, offset, std::string((const char *)pBuf, (size_t)amt)});
  }
  // Comes after the push, so the write that triggers the crash is itself pending and the replay
  // decides what is left of it.
  s->maybeCrash(FaultOp::Write, p->pTrack->path);
  return rc;
}

static int faultTruncate(OsFile *pOs, brimla3_int64 size) {
  FaultFile *p = faultFile(pOs);
  FaultVfs::State *s = faultState();
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  int rc = s->check(FaultOp::Truncate, p->pTrack);
  if (rc != BRIMLA_OK) return rc;
  if (p->durable) s->capture(p->pTrack);
  rc = p->pReal->pMethods->truncate(p->pReal, size);
  // A truncate waits in pending like a write, in its place among them, and becomes durable with
  // the next sync.
  if (rc == BRIMLA_OK && !s->crashed && p->durable) {
    p->pTrack->pending.push_back(FaultPendingOp{true, size, std::string()});
  }
  return rc;
}

static int faultSync(OsFile *pOs, int flags) {
  FaultFile *p = faultFile(pOs);
  FaultVfs::State *s = faultState();
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  int rc = s->check(FaultOp::Sync, p->pTrack);
  if (rc != BRIMLA_OK) return rc;
  if (p->durable) s->capture(p->pTrack);
  rc = p->pReal->pMethods->sync(p->pReal, flags);
  // When the real sync fails, pending is kept: nothing has become durable.
  if (rc != BRIMLA_OK || s->crashed) return rc;
  if (p->durable) {
    // Applied in order, so that of two overlapping writes the later one wins. A crash rule on Sync
    // fires after this step, which means the changes of that sync survive.
    for (const FaultPendingOp &op : p->pTrack->pending) faultApplyOp(&p->pTrack->durable, op);
    p->pTrack->pending.clear();
  }
  s->maybeCrash(FaultOp::Sync, p->pTrack->path);
  return rc;
}

static int faultFileSize(OsFile *pOs, brimla3_int64 *pSize) {
  FaultFile *p = faultFile(pOs);
  FaultVfs::State *s = faultState();
  {
    std::lock_guard<std::recursive_mutex> g(s->mutex);
    int rc = s->check(FaultOp::FileSize, p->pTrack);
    // An injected failure also sets the size to 0, so the caller is not left with an unset value.
    if (rc != BRIMLA_OK) {
      *pSize = 0;
      return rc;
    }
  }
  return p->pReal->pMethods->file_size(p->pReal, pSize);
}

// Locking and file control go straight to the wrapped file; they are not counted and no rule can
// make them fail.
static int faultLock(OsFile *pOs, int level) {
  OsFile *pReal = faultFile(pOs)->pReal;
  return pReal->pMethods->lock(pReal, level);
}

static int faultUnlock(OsFile *pOs, int level) {
  OsFile *pReal = faultFile(pOs)->pReal;
  return pReal->pMethods->unlock(pReal, level);
}

static int faultCheckReservedLock(OsFile *pOs) {
  OsFile *pReal = faultFile(pOs)->pReal;
  return pReal->pMethods->check_reserved_lock(pReal);
}

static int faultFileControl(OsFile *pOs, int op, void *pArg) {
  OsFile *pReal = faultFile(pOs)->pReal;
  return pReal->pMethods->file_control(pReal, op, pArg);
}

// Answers the configured value, not that of the real device, so a test can present other hardware
// to the engine. The device flags work the same way.
static int faultSectorSize(OsFile *) {
  FaultVfs::State *s = faultState();
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  return s->sectorSize;
}

static int faultDeviceFlags(OsFile *) {
  FaultVfs::State *s = faultState();
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  return s->deviceFlags;
}

static const OsFileMethods faultMethods = {
    .iVersion = 1,
    .close = faultClose,
    .read = faultRead,
    .write = faultWrite,
    .truncate = faultTruncate,
    .sync = faultSync,
    .file_size = faultFileSize,
    .lock = faultLock,
    .unlock = faultUnlock,
    .check_reserved_lock = faultCheckReservedLock,
    .file_control = faultFileControl,
    .sector_size = faultSectorSize,
    .device_flags = faultDeviceFlags,
};

// ---- Vfs operations -----------------------------------------------------------

static int faultOpen(Vfs *, const char *zPath, OsFile *pOs, int flags, int *pOutFlags) {
  FaultVfs::State *s = faultState();
  FaultFile *p = faultFile(pOs);
  // Both method pointers are cleared before anything can fail, so each early return leaves a
  // record that reads as not open.
  p->base.pMethods = nullptr;
  // The wrapped record lies in the same block; the szOsFile registered for this Vfs includes the
  // room for it.
  p->pReal = (OsFile *)((char *)pOs + kFaultRealOffset);
  p->pReal->pMethods = nullptr;

  std::lock_guard<std::recursive_mutex> g(s->mutex);
  std::string path = faultAbsolutePath(zPath);
  FaultFileTrack *pTrack = s->track(path);
  int rc = s->check(FaultOp::Open, pTrack);
  if (rc != BRIMLA_OK) return rc;
  bool durable = !(flags & OPEN_DELETEONCLOSE) && !path.empty();
  // Must precede the real open, which may create the file and make it look as if it had existed
  // before.
  if (durable) s->capture(pTrack);
  rc = brimla3OsOpen(s->pUnix, zPath, p->pReal, flags, pOutFlags);
  if (rc != BRIMLA_OK) return rc;
  // Skipped after a crash, so a file first created then still counts as absent and reboot()
  // removes it.
  if (durable && !pTrack->exists && !s->crashed) {
    // Created now: the (empty) file is durable at once.
    pTrack->exists = true;
    pTrack->durable.clear();
    pTrack->pending.clear();
  }
  p->pTrack = pTrack;
  p->durable = durable;
  // Set last, once the track and the durable flag that the methods rely on are in place.
  p->base.pMethods = &faultMethods;
  return BRIMLA_OK;
}

static int faultDelete(Vfs *, const char *zPath, int syncDir) {
  FaultVfs::State *s = faultState();
  std::lock_guard<std::recursive_mutex> g(s->mutex);
  std::string path = faultAbsolutePath(zPath);
  FaultFileTrack *pTrack = s->track(path);
  int rc = s->check(FaultOp::Delete, pTrack);
  if (rc != BRIMLA_OK) return rc;
  s->capture(pTrack);
  rc = s->pUnix->delete_file(s->pUnix, zPath, syncDir);
  // A delete is durable at once, whatever syncDir says. After a crash the image is left as it was,
  // so reboot() brings the file back.
  if (rc == BRIMLA_OK && !s->crashed) {
    pTrack->exists = false;
    pTrack->durable.clear();
    pTrack->pending.clear();
  }
  return rc;
}

// This and the remaining operations go to the "unix" Vfs, passing that Vfs as the first argument;
// no counting or rules apply.
static int faultAccess(Vfs *, const char *zPath, int test) {
  Vfs *u = faultState()->pUnix;
  return u->access(u, zPath, test);
}
static int faultTempName(Vfs *, int nOut, char *zOut) {
  Vfs *u = faultState()->pUnix;
  return u->temp_name(u, nOut, zOut);
}
static int faultFullPath(Vfs *, const char *zPath, int nOut, char *zOut) {
  Vfs *u = faultState()->pUnix;
  return u->full_path(u, zPath, nOut, zOut);
}
static void *faultDlOpen(Vfs *, const char *zPath) {
  Vfs *u = faultState()->pUnix;
  return u->dl_open(u, zPath);
}
static void faultDlError(Vfs *, int nByte, char *zBuf) {
  Vfs *u = faultState()->pUnix;
  u->dl_error(u, nByte, zBuf);
}
static void *faultDlSymbol(Vfs *, void *pHandle, const char *zSymbol) {
  Vfs *u = faultState()->pUnix;
  return u->dl_symbol(u, pHandle, zSymbol);
}
static void faultDlClose(Vfs *, void *pHandle) {
  Vfs *u = faultState()->pUnix;
  u->dl_close(u, pHandle);
}
static int faultRandomness(Vfs *, int nByte, char *zBuf) {
  Vfs *u = faultState()->pUnix;
  return u->randomness(u, nByte, zBuf);
}
static int faultSleep(Vfs *, int microseconds) {
  Vfs *u = faultState()->pUnix;
  return u->sleep(u, microseconds);
}
static int faultCurrentTime(Vfs *, double *pJulianDay) {
  Vfs *u = faultState()->pUnix;
  return u->current_julian_time(u, pJulianDay);
}

// ---- The FaultVfs object ------------------------------------------------------

static FaultVfs::State *gFaultState = nullptr;

static FaultVfs::State *faultState() { return gFaultState; }

FaultVfs::FaultVfs() : state_(new State) {
  State *s = state_.get();
  // Set before the Vfs is registered, because its callbacks receive no state of their own and find
  // it through this pointer.
  gFaultState = s;
  // The "unix" Vfs must be registered by now, as its sizes are read just below.
  s->pUnix = brimla3_vfs_find("unix");
  // szOsFile has to cover both records: with an offset of 48 and a wrapped size of 100, an open
  // file needs 148 bytes.
  s->vfs = Vfs{
      .iVersion = 1,
      .szOsFile = (int)kFaultRealOffset + s->pUnix->szOsFile,
      .mxPathname = s->pUnix->mxPathname,
      .pNext = nullptr,
      .zName = "fault",
      .pAppData = nullptr,
      .open = faultOpen,
      .delete_file = faultDelete,
      .access = faultAccess,
      .temp_name = faultTempName,
      .full_path = faultFullPath,
      .dl_open = faultDlOpen,
      .dl_error = faultDlError,
      .dl_symbol = faultDlSymbol,
      .dl_close = faultDlClose,
      .randomness = faultRandomness,
      .sleep = faultSleep,
      .current_julian_time = faultCurrentTime,
  };
  brimla3_vfs_register(&s->vfs, 0);
}

FaultVfs::~FaultVfs() = default;

FaultVfs &FaultVfs::instance() {
  // Never destroyed: open handles and the Vfs list may point into it until
  // the process ends.
  static FaultVfs *pInstance = new FaultVfs;
  return *pInstance;
}

brimla3_vfs *FaultVfs::vfs() { return &state_->vfs; }

void FaultVfs::makeDefault(bool on) {
  if (on) {
    brimla3_vfs_register(&state_->vfs, 1);
  } else {
    // Hands the default back to "unix" without unregistering "fault", which can still be asked for
    // by name.
    brimla3_vfs_register(state_->pUnix, 1);
  }
}

void FaultVfs::reset() {
  std::lock_guard<std::recursive_mutex> g(state_->mutex);
  // Files on disk stay as they are, unsynced changes included; only reboot() rewrites them.
  state_->clear();
}

int FaultVfs::count(FaultOp op, const char *pathSuffix) const {
  std::lock_guard<std::recursive_mutex> g(state_->mutex);
  std::string suffix = pathSuffix ? pathSuffix : "";
  int total = 0;
  for (const auto &entry : state_->tracks) {
    if (faultEndsWith(entry.first, suffix)) total += entry.second->counts[(int)op];
  }
  return total;
}

void FaultVfs::failAt(FaultOp op, int n, int rc, bool persistent, const char *pathSuffix) {
  std::lock_guard<std::recursive_mutex> g(state_->mutex);
  // Rules add up until reset() or reboot(). A null suffix becomes the empty one, which matches
  // every file.
  state_->rules.push_back(FaultRule{op, n, rc, persistent, pathSuffix ? pathSuffix : "", 0});
}

int FaultVfs::failuresInjected() const {
  std::lock_guard<std::recursive_mutex> g(state_->mutex);
  return state_->failures;
}

void FaultVfs::crashAfter(FaultOp op, int n, CrashMode mode, uint32_t seed,
                          const char *pathSuffix) {
  std::lock_guard<std::recursive_mutex> g(state_->mutex);
  // There is a single crash rule, so a second call replaces the first and counts from zero. It
  // does not undo a crash that already happened.
  FaultCrashRule &c = state_->crash;
  c.armed = true;
  c.op = op;
  c.n = n;
  c.mode = mode;
  c.seed = seed;
  c.suffix = pathSuffix ? pathSuffix : "";
  c.seen = 0;
}

bool FaultVfs::crashed() const {
  std::lock_guard<std::recursive_mutex> g(state_->mutex);
  return state_->crashed;
}

// The content a file holds after the power came back.
static std::string faultReplay(const FaultFileTrack &t, CrashMode mode, std::mt19937 &rng) {
  // Starts from the last synced content and lays the pending changes over it in order; DropAll
  // returns it unchanged.
  std::string data = t.durable;
  for (const FaultPendingOp &op : t.pending) {
    if (mode == CrashMode::DropAll) break;
    if (mode == CrashMode::KeepAll) {
      faultApplyOp(&data, op);
      continue;
    }
    if (op.isTruncate) {
      // In the random modes a truncate takes effect whole or not at all, on one random bit.
      if (rng() & 1) faultApplyOp(&data, op);
      continue;
    }
    // Sector by sector (512 bytes, aligned on the file offset).
    int64_t pos = op.offset;
    // A write of 1000 bytes at offset 300 ends at 1300 and splits into 300-511, 512-1023 and
    // 1024-1299, that is 212, 512 and 276 bytes.
    int64_t end = op.offset + (int64_t)op.bytes.size();
    while (pos < end) {
      int64_t sectorEnd = (pos / 512 + 1) * 512;
      if (sectorEnd > end) sectorEnd = end;
      size_t n = (size_t)(sectorEnd - pos);
      uint32_t r = rng();
      // The low bit keeps a sector half of the time. In Garbage mode the next bit splits the rest,
      // so about a quarter turn to random bytes and a quarter keep their old content.
      if (r & 1) {
        faultApplyWrite(&data, pos, op.bytes.data() + (pos - op.offset), n);
      } else if (mode == CrashMode::Garbage && (r & 2)) {
        std::string junk(n, '\0');
        for (char &c : junk) c = (char)(rng() & 0xff);
        faultApplyWrite(&data, pos, junk.data(), n);
      }
      pos = sectorEnd;
    }
  }
  return data;
}

static void faultRewrite(const std::string &path, const std::string &data) {
  // O_CREAT restores a file that was deleted after the crash. The ftruncate() below then sets the
  // exact length, cutting off any tail written since.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (ftruncate(fd, (off_t)data.size()) == 0) {
    size_t done = 0;
    while (done < data.size()) {
      // pwrite() may store only part of the data, so the loop goes on from the bytes done so far.
      ssize_t n = pwrite(fd, data.data() + done, data.size() - done, (off_t)done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += (size_t)n;
    }
  }
  close(fd);
}

void FaultVfs::reboot() {
  std::lock_guard<std::recursive_mutex> g(state_->mutex);
  State *s = state_.get();
  // Without a crash the files are left alone and this does the same as reset().
  if (s->crashed) {
    // One generator serves all files, and the map walks them in path order, so the same seed and
    // the same changes give the same result.
    std::mt19937 rng(s->crash.seed);
    for (auto &entry : s->tracks) {
      const FaultFileTrack &t = *entry.second;
      // Files not captured since the last reset have no image to restore and stay as they are.
      if (!t.known) continue;
      if (!t.exists) {
        unlink(t.path.c_str());
        continue;
      }
      faultRewrite(t.path, faultReplay(t, s->crash.mode, rng));
    }
  }
  // Must come last, since it wipes the images, mode and seed used above. The rewritten files then
  // become the durable state at the next capture.
  s->clear();
}

void FaultVfs::setSectorSize(int bytes) {
  std::lock_guard<std::recursive_mutex> g(state_->mutex);
  // Changes only what is reported to the engine; the replay keeps splitting writes at 512 bytes.
  state_->sectorSize = bytes;
}

void FaultVfs::setDeviceFlags(int flags) {
  std::lock_guard<std::recursive_mutex> g(state_->mutex);
  state_->deviceFlags = flags;
}
