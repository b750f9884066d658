// Holding the mutexes of a connection's shared B-trees for one scope.
//
// Only B-trees on a shared cache have a real mutex; for the others entering
// does nothing, so the guard is cheap enough to wrap every step.
#pragma once

#include <cstdint>

#include "api/connection.h"
#include "btree/btree.h"

// Databases to hold while the whole schema may be consulted: every slot but
// the temporary one, which never shares its cache and which compiling may
// open or close.
constexpr uint32_t kAllButTempDatabases = ~((uint32_t)1 << 1);

// Enters the mutexes of the slots whose bit is set in the mask (in the one
// order that cannot deadlock) and leaves them when the scope ends.
class BtreeMutexGuard {
 public:
  BtreeMutexGuard(Connection *db, uint32_t mask) : db_(db) {
    n_ = db->dbCount < kMaxSlots ? db->dbCount : kMaxSlots;
    for (int i = 0; i < n_; i++) {
      apBt_[i] = (mask >> i) & 1 ? db->dbSlots[i].pBt : nullptr;
    }
    brimla3BtreeEnterAll(apBt_, n_);
  }
  ~BtreeMutexGuard() {
    // A slot whose B-tree went away meanwhile (DETACH) gave its mutex back
    // when it closed.
    for (int i = 0; i < n_; i++) {
      if (i >= db_->dbCount || db_->dbSlots[i].pBt != apBt_[i]) apBt_[i] = nullptr;
    }
    brimla3BtreeLeaveAll(apBt_, n_);
  }
  BtreeMutexGuard(const BtreeMutexGuard &) = delete;
  BtreeMutexGuard &operator=(const BtreeMutexGuard &) = delete;

 private:
  static constexpr int kMaxSlots = 32;  // as many as a program's database mask holds
  Connection *db_;
  Btree *apBt_[kMaxSlots] = {};
  int n_ = 0;
};
