// FaultVfs: a Vfs named "fault" for tests, wrapping the built-in "unix" Vfs.
//
// It does two things on top of passing every call through:
//
// 1. Failure injection. failAt(op, n, rc) makes the n-th call of op (counted
//    from the moment failAt is called, 1-based) answer rc instead of doing
//    the work; with persistent = true every call from the n-th on fails. A
//    path suffix (e.g. "-journal") restricts the rule, and its count, to files
//    whose full path ends with it. Several rules may be armed at once.
//
// 2. Power loss. The layer keeps, for every file it has seen (opened or
//    deleted, except delete-on-close files), the content that is durable:
//    what the file held when first seen, plus every write and truncate made
//    up to the file's last successful sync. crashAfter(op, n, mode, seed)
//    picks a crash point: right after the n-th write or sync (again counted
//    from arming, optionally restricted by path suffix). From the crash on,
//    calls still reach the real files, so the running engine sees a coherent
//    world, but nothing more becomes durable: later writes, truncates, syncs
//    and deletions are lost. reboot() then rewrites every seen file as the
//    disk would hold it after the power came back: its durable content plus
//    the unsynced changes made before the crash, as the mode decides:
//      DropAll  every unsynced write and truncate is lost;
//      KeepAll  every one made before the crash survives;
//      Torn     each 512-byte sector of each unsynced write (and each
//               unsynced truncate) survives or is lost independently;
//      Garbage  as Torn, but a lost sector may instead hold random bytes.
//    Torn and Garbage draw from a generator seeded with seed, so a failing
//    case can be replayed. Files created after the crash disappear, files
//    deleted after it come back.
//
// Typical atomic-commit loop:
//
//   FaultVfs &fv = FaultVfs::instance();        // registers "fault"
//   fv.reset();
//   runTransaction(fv.name());                  // dry run
//   int nWrite = fv.count(FaultOp::Write);
//   for (int k = 1; k <= nWrite; k++) {
//     restoreStartingFiles();
//     fv.reset();
//     fv.crashAfter(FaultOp::Write, k, CrashMode::Torn, k);
//     runTransaction(fv.name());                // carries on after the crash
//     closeEverything();
//     fv.reboot();                              // disk as after power loss
//     checkOldOrNewContentOnly();               // reopen through any Vfs
//   }
//
// Counts, rules and the crash state are process-wide (one disk); all members
// are thread-safe. The layer also lets a test choose what sector_size and
// device_flags report. It depends only on the os module: a test binary using
// it names `MODULES util os` (or more) in its brimla_add_test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brimla3.h"

enum class FaultOp { Read, Write, Sync, Truncate, FileSize, Open, Delete };
constexpr int kFaultOpCount = 7;

enum class CrashMode { DropAll, KeepAll, Torn, Garbage };

class FaultVfs {
 public:
  // The one instance; registered (not as default) on first use.
  static FaultVfs &instance();

  brimla3_vfs *vfs();
  const char *name() const { return "fault"; }
  // Makes "fault" the default Vfs, or gives the default back to "unix".
  void makeDefault(bool on);

  // Clears every rule, count, the crash state and what is known about files.
  // The files themselves are left as they are.
  void reset();

  // Calls of op since the last reset, on files whose path ends with suffix
  // (null: all files). Injected failures count as calls.
  int count(FaultOp op, const char *pathSuffix = nullptr) const;

  void failAt(FaultOp op, int n, int rc, bool persistent = false,
              const char *pathSuffix = nullptr);
  // How many calls have been failed by rules since the last reset.
  int failuresInjected() const;

  // op is FaultOp::Write or FaultOp::Sync.
  void crashAfter(FaultOp op, int n, CrashMode mode, uint32_t seed = 0,
                  const char *pathSuffix = nullptr);
  bool crashed() const;
  // Rewrites the files as after the power loss (see above), then reset().
  // Without a crash it only resets. Close every handle first: handles still
  // open keep working, on the rewritten content.
  void reboot();

  // What sector_size and device_flags answer (defaults 512 and 0).
  void setSectorSize(int bytes);
  void setDeviceFlags(int flags);

  struct State;  // private to fault_vfs.cpp

 private:
  FaultVfs();
  ~FaultVfs();
  std::unique_ptr<State> state_;
};
