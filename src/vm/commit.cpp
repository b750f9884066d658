// Committing the transaction of a connection across all its database files.
//
// One written file (temp does not count: it is never recovered) commits by
// itself, in the B-tree's two phases. Several written files commit through a
// master journal, so that a crash leaves either every file committed or
// every file rolled back:
//
//   1. create "<main file>-mjXXXXXXXX" holding the journal name of every
//      written file, each followed by a zero byte, and sync it;
//   2. phase one on every file: each writes the master journal's name into
//      its own journal and syncs it, then writes and syncs the file;
//   3. delete the master journal (syncing the directory): the commit point.
//      A hot journal that names a master journal which no longer exists is
//      stale and is not played back;
//   4. phase two on every file: the journals are deleted. Failures here are
//      ignored: the transaction is already durable.
//
// Before step 3 a crash leaves the master journal in place, so every hot
// journal that names it is rolled back on the next open.

#include <cstring>

#include "api/api.h"
#include "btree/btree.h"
#include "os/os.h"
#include "pager/pager.h"
#include "util/mem.h"
#include "util/printf.h"
#include "util/random.h"
#include "vm/vdbe_int.h"


// Both phases on every B-tree, stopping at the first failure.
static int commitSimple(Connection *db) {
  int rc = BRIMLA_OK;
  for (int i = 0; rc == BRIMLA_OK && i < db->dbCount; i++) {
    if (db->dbSlots[i].pBt) rc = btree_commit_phase_one(db->dbSlots[i].pBt, nullptr);
  }
  for (int i = 0; rc == BRIMLA_OK && i < db->dbCount; i++) {
    if (db->dbSlots[i].pBt) rc = btree_commit_phase_two(db->dbSlots[i].pBt);
  }
  return rc;
}

// Picks a master journal name no file has: the main file's name followed by
// "-mj" and 8 hexadecimal digits of 31 random bits. Null when memory runs
// out.
static char *commitMasterName(Connection *db, Vfs *pVfs, const char *zMainFile) {
  for (;;) {
    uint32_t iRandom = 0;
    brimla3Randomness(sizeof iRandom, &iRandom);
    iRandom &= 0x7fffffff;
    char *zName = brimla3MPrintf(db, "%s-mj%08X", zMainFile, iRandom);
    if (!zName) return nullptr;
    if (!brimla3OsAccess(pVfs, zName, ACCESS_EXISTS)) return zName;
    brimla3_free(zName);
  }
}

// Writes the journal name of every written file except temp into the master
// journal, each with its terminating zero byte, then syncs it unless no file
// wants syncing or the device writes in order anyway.
static int commitFillMaster(Connection *db, OsFile *pMaster) {
  int64_t offset = 0;
  int needSync = 0;
  for (int i = 0; i < db->dbCount; i++) {
    Btree *pBt = db->dbSlots[i].pBt;
    if (i == 1 || !btree_is_in_trans(pBt)) continue;
    const char *zJournal = btree_get_journalname(pBt);
    if (!zJournal || zJournal[0] == 0) continue;
    if (!pager_nosync(btree_pager(pBt))) needSync = 1;
    const int n = (int)strlen(zJournal) + 1;
    int rc = brimla3OsWrite(pMaster, zJournal, n, offset);
    if (rc != BRIMLA_OK) return rc;
    offset += n;
  }
  if (needSync && !(brimla3OsDeviceFlags(pMaster) & DEVICE_SEQUENTIAL)) {
    return brimla3OsSync(pMaster, SYNC_NORMAL);
  }
  return BRIMLA_OK;
}

static int commitMultiFile(Connection *db, Btree *pMain) {
  Vfs *pVfs = pager_vfs(btree_pager(pMain));
  char *zMaster = commitMasterName(db, pVfs, btree_get_filename(pMain));
  if (!zMaster) return BRIMLA_NOMEM;
  OsFile *pMaster = nullptr;
  constexpr int kFlags = OPEN_READWRITE | OPEN_CREATE | OPEN_EXCLUSIVE | OPEN_MASTER_JOURNAL;
  int rc = brimla3OsOpenMalloc(pVfs, zMaster, &pMaster, kFlags, nullptr);
  if (rc != BRIMLA_OK) {
    brimla3_free(zMaster);
    return rc;
  }
  rc = commitFillMaster(db, pMaster);
  if (rc != BRIMLA_OK) {
    // No journal names the master journal yet: each file rolls back alone.
    brimla3OsCloseFree(pMaster);
    brimla3OsDelete(pVfs, zMaster, 0);
    brimla3_free(zMaster);
    return rc;
  }
  for (int i = 0; rc == BRIMLA_OK && i < db->dbCount; i++) {
    if (db->dbSlots[i].pBt) rc = btree_commit_phase_one(db->dbSlots[i].pBt, zMaster);
  }
  brimla3OsCloseFree(pMaster);
  if (rc != BRIMLA_OK) {
    // Journals may name the master journal already: it stays, so that they
    // are all rolled back together.
    brimla3_free(zMaster);
    return rc;
  }
  rc = brimla3OsDelete(pVfs, zMaster, 1);
  brimla3_free(zMaster);
  if (rc != BRIMLA_OK) return rc;
  for (int i = 0; i < db->dbCount; i++) {
    if (db->dbSlots[i].pBt) btree_commit_phase_two(db->dbSlots[i].pBt);
  }
  return BRIMLA_OK;
}

int brimla3VdbeCommit(Connection *db) {
  if (brimla3VtabSync) {
    int rc = brimla3VtabSync(db, nullptr);
    if (rc != BRIMLA_OK) return rc;
  }
  int nTrans = 0;
  int anyTrans = 0;
  for (int i = 0; i < db->dbCount; i++) {
    if (btree_is_in_trans(db->dbSlots[i].pBt)) {
      anyTrans = 1;
      if (i != 1) nTrans++;
    }
  }
  if (anyTrans && db->xCommitCallback && db->xCommitCallback(db->pCommitArg)) {
    return BRIMLA_CONSTRAINT;
  }
  Btree *pMain = db->dbCount > 0 ? db->dbSlots[0].pBt : nullptr;
  const char *zMainFile = pMain ? btree_get_filename(pMain) : nullptr;
  const int inMemory = !pMain || !zMainFile || zMainFile[0] == 0 ||
                       pager_is_memdb(btree_pager(pMain));
  int rc = (inMemory || nTrans <= 1) ? commitSimple(db) : commitMultiFile(db, pMain);
  if (rc == BRIMLA_OK && brimla3VtabCommit) brimla3VtabCommit(db);
  return rc;
}
