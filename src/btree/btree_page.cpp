// Pages and cells: fetching pages, decoding and validating page headers,
// parsing cells, and the space management inside one page (allocating,
// freeing, defragmenting, inserting and dropping cells).
//
// Invariant kept by every function here: on an initialised page whose
// cellsChecked flag is set, every cell pointer lies in the content area and
// every cell ends inside the usable size, so cell bytes can be read without
// further bounds checks.
#include <cstdlib>

#include "btree/btree_int.h"
#include "util/mem.h"

// Turns the raw bytes the pager hands out into decoded BtreePage records and edits cells in place.
// A page passes through three stages: brimla3BtreeGetPage binds the record to its bytes,
// brimla3BtreeInitPage decodes the header and bounds the free-block list, and
// brimla3BtreeCheckCells proves the cells disjoint and the byte counts exact. Each stage relies on
// the one before. The edits then keep the record's nCell and nFree in step with the header, and a
// cell that finds no room waits in aOvfl for a later balance. Parsing needs the decoded flags and
// local-payload limits, so it comes after the header is decoded.
const char brimla3BtreeMagic[16] = "Brimla format 3";

// The source line where damage was last noticed, for a debugger.
volatile int brimla3BtreeCorruptLine = 0;

int brimla3BtreeCorruptError(const char *zFile, int lineno) {
  (void)zFile;
  brimla3BtreeCorruptLine = lineno;
  return BRIMLA_CORRUPT;
}

Pgno brimla3BtreePageCount(BtreeFile *pBt) { return (Pgno)pager_page_count(pBt->pPager); }

// Binds the record in the pager's extra area to its data without decoding anything: isInit keeps
// whatever value it had, so tree pages need brimla3BtreeInitPage next. On success the caller owns
// one reference and gives it back with brimla3BtreeReleasePage; on failure *ppPage is not written.
int brimla3BtreeGetPage(BtreeFile *pBt, Pgno pgno, BtreePage **ppPage, int noContent) {
  CachedPage *pDbPage = nullptr;
  int rc = pager_get(pBt->pPager, pgno, &pDbPage, noContent);
  if (rc != BRIMLA_OK) return rc;
  BtreePage *pPage = (BtreePage *)pager_page_extra(pDbPage);
  pPage->aData = (uint8_t *)pager_page_data(pDbPage);
  pPage->pDbPage = pDbPage;
  pPage->pBt = pBt;
  pPage->pgno = pgno;
  pPage->hdrOffset = pgno == 1 ? 100 : 0;
  *ppPage = pPage;
  return BRIMLA_OK;
}

// Null is accepted, so error paths can release a page pointer that was never filled.
void brimla3BtreeReleasePage(BtreePage *pPage) {
  if (pPage) pager_unref(pPage->pDbPage);
}

// Drops the parent link when the page's last reference goes away.
void brimla3BtreePageDestructor(CachedPage *pDbPage, int) {
  BtreePage *pPage = (BtreePage *)pager_page_extra(pDbPage);
  if (pPage->pParent) {
    BtreePage *pParent = pPage->pParent;
    // The link is cleared before the release, because dropping the parent's last reference can
    // bring the parent into this same routine.
    pPage->pParent = nullptr;
    brimla3BtreeReleasePage(pParent);
  }
  pPage->isInit = 0;
}

// Rollback rewrote the page's data: decode it again.
void brimla3BtreePageReinit(CachedPage *pDbPage, int) {
  BtreePage *pPage = (BtreePage *)pager_page_extra(pDbPage);
  // The earlier cell validation applied to the replaced bytes. Decoding below covers the header
  // and free blocks, so the next brimla3BtreeCheckCells has to scan the cells again.
  pPage->cellsChecked = 0;
  if (pPage->isInit) {
    // With isInit still set, brimla3BtreeInitPage would return at once and keep the old counts. If
    // the restored header does not decode, isInit stays 0.
    pPage->isInit = 0;
    brimla3BtreeInitPage(pPage, pPage->pParent);
  }
}

// Accepts four flag bytes: 0x0D and 0x05 are the leaf and interior pages of integer-key trees,
// 0x0A and 0x02 the leaf and interior pages of trees whose cells carry a key and no data. The
// fields set here steer brimla3BtreeParseCellPtr, so they must be in place before a cell is
// parsed.
static int btreeDecodeFlags(BtreePage *pPage, int flagByte) {
  BtreeFile *pBt = pPage->pBt;
  switch (flagByte) {
    case 0x0D: case 0x05: case 0x0A: case 0x02: break;
    default: return BTREE_CORRUPT_BKPT;
  }
  pPage->intKey = (flagByte & (PTF_INTKEY | PTF_LEAFDATA)) != 0;
  pPage->zeroData = (flagByte & PTF_ZERODATA) != 0;
  pPage->leaf = (flagByte & PTF_LEAF) != 0;
  pPage->leafData = (flagByte & PTF_LEAFDATA) != 0;
  pPage->childPtrSize = pPage->leaf ? 0 : 4;
  // A data length is present in the cells of 0x0D pages alone. Interior integer-key cells hold
  // just a child pointer and a key.
  pPage->hasData = !(pPage->zeroData || (!pPage->leaf && pPage->leafData));
  if (pPage->leafData) {
    pPage->maxLocal = (uint16_t)pBt->maxLeaf;
    pPage->minLocal = (uint16_t)pBt->minLeaf;
  } else {
    pPage->maxLocal = (uint16_t)pBt->maxLocal;
    pPage->minLocal = (uint16_t)pBt->minLocal;
  }
  return BRIMLA_OK;
}

// Recomputes nFree from the header and the free-block list of a page whose
// header was already validated.
void brimla3BtreeComputeFree(BtreePage *pPage) {
  uint8_t *data = pPage->aData;
  int hdr = pPage->hdrOffset;
  int top = (int)btreeGet2(&data[hdr + 5]);
  // Free bytes are the fragments plus the gap between the pointer array and the content area; the
  // loop adds the free blocks. It has no bounds checks and would not end on a looping list, hence
  // the need for a validated header.
  int nFree = data[hdr + 7] + top - (pPage->cellOffset + 2 * pPage->nCell);
  uint32_t pc = btreeGet2(&data[hdr + 1]);
  while (pc > 0) {
    nFree += (int)btreeGet2(&data[pc + 2]);
    pc = btreeGet2(&data[pc]);
  }
  pPage->nFree = nFree;
}

// Decodes the header into the record and checks what can be known without looking at cells. Every
// check comes before isInit is set, so a refused page stays uninitialised. A page that is already
// initialised returns early, provided it is asked for under the same parent.
int brimla3BtreeInitPage(BtreePage *pPage, BtreePage *pParent) {
  BtreeFile *pBt = pPage->pBt;
  // A page has one parent. Being reached through a second one, or as a child after being
  // initialised without a parent, means that two places in the file point to it.
  if (pPage->pParent != pParent && (pPage->pParent != nullptr || pPage->isInit)) {
    return BTREE_CORRUPT_BKPT;
  }
  if (pPage->isInit) return BRIMLA_OK;
  uint8_t *data = pPage->aData;
  int hdr = pPage->hdrOffset;
  int usableSize = pBt->usableSize;
  int rc = btreeDecodeFlags(pPage, data[hdr]);
  if (rc != BRIMLA_OK) return rc;
  pPage->nOverflow = 0;
  pPage->idxShift = 0;
  // The header takes 12 bytes on an interior page and 8 on a leaf, so a leaf on page 1 has its
  // pointer array at 100 + 12 - 4 = 108.
  pPage->cellOffset = (uint16_t)(hdr + 12 - 4 * pPage->leaf);
  int nCell = (int)btreeGet2(&data[hdr + 3]);
  if (nCell > btreeMxCell(pBt)) return BTREE_CORRUPT_BKPT;
  // An empty page is accepted as a root or directly below page 1; elsewhere a child must have
  // cells.
  if (nCell == 0 && pParent != nullptr && pParent->pgno != 1) return BTREE_CORRUPT_BKPT;
  int top = (int)btreeGet2(&data[hdr + 5]);
  int iCellLast = pPage->cellOffset + 2 * nCell;
  if (top < iCellLast || top > usableSize) return BTREE_CORRUPT_BKPT;
  int nFree = data[hdr + 7] + top - iCellLast;
  uint32_t pc = btreeGet2(&data[hdr + 1]);
  while (pc > 0) {
    if (pc < (uint32_t)top || pc > (uint32_t)usableSize - 4) return BTREE_CORRUPT_BKPT;
    uint32_t next = btreeGet2(&data[pc]);
    uint32_t size = btreeGet2(&data[pc + 2]);
    if (size < 4 || pc + size > (uint32_t)usableSize) return BTREE_CORRUPT_BKPT;
    // Blocks must ascend with at least 4 bytes between them, since btreeFreeSpace merges closer
    // ones. A block at 3000 of size 20 ends at 3020, so the next may start at 3024 but not at
    // 3023. The ascending order also guarantees that this loop ends.
    if (next > 0 && next <= pc + size + 3) return BTREE_CORRUPT_BKPT;
    nFree += (int)size;
    pc = next;
  }
  if (nFree >= usableSize) return BTREE_CORRUPT_BKPT;
  pPage->nCell = (uint16_t)nCell;
  pPage->nFree = nFree;
  if (pPage->pParent == nullptr && pParent != nullptr) {
    pPage->pParent = pParent;
    // The child holds a reference on its parent while linked; brimla3BtreePageDestructor gives it
    // back.
    pager_ref(pParent->pDbPage);
  }
  pPage->isInit = 1;
  return BRIMLA_OK;
}

// Parses the cell header at pCell without reading past the usable size:
// near the end of the page the bytes are first copied into a padded buffer.
// Answers the cell size, or 0 when the cell cannot lie inside the page.
static int btreeSafeCellSize(BtreePage *pPage, uint32_t pc, CellInfo *pInfo) {
  int usableSize = pPage->pBt->usableSize;
  if (pc + 24 <= (uint32_t)usableSize) {
    brimla3BtreeParseCellPtr(pPage, pPage->aData + pc, pInfo);
  } else {
    uint8_t buf[32];
    // The zero padding ends a varint that runs off the page. The header length then exceeds the
    // bytes that remain, and the size test below refuses the cell. In this branch pInfo->pCell
    // points into buf, so callers may use the sizes but not that pointer after the return.
    memset(buf, 0, sizeof buf);
    memcpy(buf, pPage->aData + pc, usableSize - pc);
    brimla3BtreeParseCellPtr(pPage, buf, pInfo);
  }
  if (pc + pInfo->nSize > (uint32_t)usableSize) return 0;
  return pInfo->nSize;
}

// One bit per byte of a page's content area, set a word at a time: the
// check runs whenever a page is read from the file, so it must cost a few
// operations per cell, not per byte.
class ByteCoverage {
 public:
  // Clears only the words the page needs: 1000 bytes take (1000 + 63) / 64 = 16 words. nByte must
  // not exceed 32768, the capacity of the array.
  explicit ByteCoverage(uint32_t nByte) { memset(aWord_, 0, ((nByte + 63) / 64) * 8); }

  // Marks [start, start + n); false when some byte was marked already.
  bool mark(uint32_t start, uint32_t n) {
    for (uint32_t i = start, end = start + n; i < end;) {
      const uint32_t bit = i & 63;
      const uint32_t take = end - i < 64 - bit ? end - i : 64 - bit;
      // A full word is handled apart because shifting a 64-bit value by 64 is undefined. Marking
      // 10 bytes from offset 60 sets bits 60 to 63 of the first word, then bits 0 to 5 of the
      // second.
      const uint64_t mask = (take == 64 ? ~(uint64_t)0 : (((uint64_t)1 << take) - 1)) << bit;
      uint64_t &word = aWord_[i >> 6];
      if (word & mask) return false;
      word |= mask;
      i += take;
    }
    return true;
  }

  // How many bytes of [start, end) are marked.
  uint32_t count(uint32_t start, uint32_t end) const {
    uint32_t n = 0;
    for (uint32_t i = start; i < end;) {
      const uint32_t bit = i & 63;
      const uint32_t take = end - i < 64 - bit ? end - i : 64 - bit;
      const uint64_t mask = (take == 64 ? ~(uint64_t)0 : (((uint64_t)1 << take) - 1)) << bit;
      n += (uint32_t)__builtin_popcountll(aWord_[i >> 6] & mask);
      i += take;
    }
    return n;
  }

 private:
  uint64_t aWord_[32768 / 64];  // the largest page
};

// Needs an initialised page. Marks each cell and then each free block in one coverage map, so an
// overlap of either kind shows up as a byte marked twice. The result is remembered in
// cellsChecked, which makes repeated calls cheap.
int brimla3BtreeCheckCells(BtreePage *pPage) {
  if (pPage->cellsChecked) return BRIMLA_OK;
  uint8_t *data = pPage->aData;
  const uint32_t usableSize = (uint32_t)pPage->pBt->usableSize;
  int hdr = pPage->hdrOffset;
  uint32_t top = btreeGet2(&data[hdr + 5]);
  ByteCoverage used(usableSize);
  for (int i = 0; i < pPage->nCell; i++) {
    uint32_t pc = btreeGet2(&data[pPage->cellOffset + 2 * i]);
    // The last 4 bytes are the latest possible start, as no cell takes less than 4 bytes.
    if (pc < top || pc > usableSize - 4) return BTREE_CORRUPT_BKPT;
    CellInfo info;
    int sz = btreeSafeCellSize(pPage, pc, &info);
    if (sz == 0) return BTREE_CORRUPT_BKPT;
    if (info.iOverflow == 0 && info.nLocal != info.nPayload) return BTREE_CORRUPT_BKPT;
    if (!used.mark(pc, (uint32_t)sz)) return BTREE_CORRUPT_BKPT;
  }
  // The free blocks were bounded by brimla3BtreeInitPage.
  uint32_t pc = btreeGet2(&data[hdr + 1]);
  while (pc > 0) {
    if (!used.mark(pc, btreeGet2(&data[pc + 2]))) return BTREE_CORRUPT_BKPT;
    pc = btreeGet2(&data[pc]);
  }
  // Every byte of the content area is a cell, a free block or a fragment:
  // otherwise the free-byte count would promise space that is not there.
  const uint32_t nUnused = (usableSize - top) - used.count(top, usableSize);
  if (nUnused != data[hdr + 7]) return BTREE_CORRUPT_BKPT;
  pPage->cellsChecked = 1;
  return BRIMLA_OK;
}

int brimla3BtreeInitChecked(BtreePage *pPage, BtreePage *pParent) {
  int rc = brimla3BtreeInitPage(pPage, pParent);
  if (rc == BRIMLA_OK) rc = brimla3BtreeCheckCells(pPage);
  return rc;
}

// Runs all three stages for a page of a tree. On success the caller owns a reference; when
// validation fails the reference is dropped and *ppPage becomes null. The refusals before the
// fetch leave *ppPage as it was.
int brimla3BtreeGetAndInitPage(BtreeFile *pBt, Pgno pgno, BtreePage **ppPage, BtreePage *pParent) {
  if (pgno == 0 || pgno > brimla3BtreePageCount(pBt)) return BTREE_CORRUPT_BKPT;
  // A pointer-map page is never a tree page (its bytes change under any
  // cursor that would read it as one).
  if (pBt->autoVacuum && btreeIsPtrmapPage(pBt, pgno)) return BTREE_CORRUPT_BKPT;
  int rc = brimla3BtreeGetPage(pBt, pgno, ppPage, 0);
  if (rc != BRIMLA_OK) return rc;
  rc = brimla3BtreeInitChecked(*ppPage, pParent);
  if (rc != BRIMLA_OK) {
    brimla3BtreeReleasePage(*ppPage);
    *ppPage = nullptr;
  }
  return rc;
}

// ---- cells ---------------------------------------------------------------

void brimla3BtreeParseCellPtr(BtreePage *pPage, uint8_t *pCell, CellInfo *pInfo) {
  pInfo->pCell = pCell;
  // n runs over the header: the child pointer is skipped, not read, so a cell may be parsed before
  // its child pointer has been filled in.
  uint32_t n = pPage->childPtrSize;
  uint32_t nData = 0;
  if (pPage->hasData) n += (uint32_t)brimla3GetVarint32(&pCell[n], &nData);
  pInfo->nData = nData;
  uint32_t nPayload = nData;
  if (pPage->intKey) {
    uint64_t key;
    n += (uint32_t)brimla3GetVarint(&pCell[n], &key);
    pInfo->nKey = (int64_t)key;
  } else {
    uint32_t key32;
    n += (uint32_t)brimla3GetVarint32(&pCell[n], &key32);
    pInfo->nKey = key32;
    // A hostile size pair could wrap; clamp so the payload stays a sum.
    nPayload = (key32 > 0xffffffffu - nData) ? 0xffffffffu : nPayload + key32;
  }
  pInfo->nPayload = nPayload;
  pInfo->nHeader = (uint16_t)n;
  if (nPayload <= pPage->maxLocal) {
    uint32_t nSize = nPayload + n;
    pInfo->nLocal = (uint16_t)nPayload;
    pInfo->iOverflow = 0;
    // A freed cell must be able to hold the 4-byte header of a free block, so a smaller one still
    // occupies 4 bytes.
    pInfo->nSize = (uint16_t)(nSize < 4 ? 4 : nSize);
  } else {
    int minLocal = pPage->minLocal;
    int maxLocal = pPage->maxLocal;
    int usableSize = pPage->pBt->usableSize;
    // Chooses the local part so that the overflow pages come out exactly full when that fits. With
    // U = 1024, minLocal 100 and maxLocal 230, a payload of 2240 gives 100 + 2140 % 1020 = 200,
    // leaving two full pages of 1020. A payload of 3000 gives 960, which is too large, so 100
    // bytes stay local.
    int surplus = minLocal + (int)((nPayload - minLocal) % (uint32_t)(usableSize - 4));
    pInfo->nLocal = (uint16_t)(surplus <= maxLocal ? surplus : minLocal);
    pInfo->iOverflow = (uint16_t)(pInfo->nLocal + n);
    pInfo->nSize = (uint16_t)(pInfo->iOverflow + 4);
  }
}

void brimla3BtreeParseCell(BtreePage *pPage, int iCell, CellInfo *pInfo) {
  brimla3BtreeParseCellPtr(pPage, btreeFindCell(pPage, iCell), pInfo);
}

int brimla3BtreeCellSizePtr(BtreePage *pPage, uint8_t *pCell) {
  CellInfo info;
  brimla3BtreeParseCellPtr(pPage, pCell, &info);
  return info.nSize;
}

// iCell counts the waiting cells as if they were already in place. Going from the last waiting
// cell to the first, each one that sorts before iCell lowers the index by one. With a single
// waiting cell at 3, index 3 answers that cell and index 5 answers cell 4 of the page.
uint8_t *brimla3BtreeFindOverflowCell(BtreePage *pPage, int iCell) {
  for (int i = pPage->nOverflow - 1; i >= 0; i--) {
    BtreeOverflowCell *pOvfl = &pPage->aOvfl[i];
    if (pOvfl->idx <= iCell) {
      if (pOvfl->idx == iCell) return pOvfl->pCell;
      iCell--;
    }
  }
  return btreeFindCell(pPage, iCell);
}

// ---- space inside a page -------------------------------------------------

// Packs every cell against the end of the usable area, leaving one gap
// between the pointer array and the content.
static void btreeDefragmentPage(BtreePage *pPage) {
  BtreeFile *pBt = pPage->pBt;
  uint8_t *data = pPage->aData;
  uint8_t *temp = (uint8_t *)pager_temp_space(pBt->pPager);
  int usableSize = pBt->usableSize;
  int hdr = pPage->hdrOffset;
  int cellOffset = pPage->cellOffset;
  int nCell = pPage->nCell;
  // Cells are read from a copy because a moved cell may land on one not yet moved. This overwrites
  // the pager's temp space, so nothing that is still needed may be kept there.
  memcpy(temp, data, usableSize);
  int cbrk = usableSize;
  for (int i = 0; i < nCell; i++) {
    uint8_t *pAddr = &data[cellOffset + i * 2];
    int pc = (int)btreeGet2(pAddr);
    // Sizes come from parsing the cells without bounds checks, which relies on their having been
    // validated.
    int size = brimla3BtreeCellSizePtr(pPage, &temp[pc]);
    cbrk -= size;
    memcpy(&data[cbrk], &temp[pc], size);
    btreePut2(pAddr, cbrk);
  }
  btreePut2(&data[hdr + 5], cbrk);
  data[hdr + 1] = 0;
  data[hdr + 2] = 0;
  // Free blocks and fragments are now part of the gap. Their total is the same as before, so nFree
  // is left alone.
  data[hdr + 7] = 0;
  int addr = cellOffset + 2 * nCell;
  memset(&data[addr], 0, cbrk - addr);
}

// Answers the offset of nByte fresh bytes, or 0 when the page lacks room.
static int btreeAllocateSpace(BtreePage *pPage, int nByte) {
  uint8_t *data = pPage->aData;
  int hdr = pPage->hdrOffset;
  if (nByte < 4) nByte = 4;
  // nFree includes fragments and free blocks, so room may exist without being contiguous;
  // defragmenting below gathers it. A page with waiting cells takes nothing more.
  if (pPage->nFree < nByte || pPage->nOverflow > 0) return 0;
  pPage->nFree -= nByte;
  int nFrag = data[hdr + 7];
  if (nFrag < BTREE_MAX_FRAGMENTS) {
    int addr = hdr + 1;
    int pc;
    while ((pc = (int)btreeGet2(&data[addr])) > 0) {
      int size = (int)btreeGet2(&data[pc + 2]);
      if (size >= nByte) {
        // A remainder below 4 bytes cannot be a free block, so the whole block is unlinked and the
        // rest counted as fragments. Asking for 28 bytes of a 30-byte block at 3000 answers 3000
        // and adds 2 fragment bytes.
        if (size < nByte + 4) {
          memcpy(&data[addr], &data[pc], 2);
          data[hdr + 7] = (uint8_t)(nFrag + size - nByte);
          return pc;
        }
        // The space is cut from the block's end, so its list link and its position stay valid.
        // Asking for 20 bytes of a 30-byte block at 3000 leaves 10 there and answers 3010.
        btreePut2(&data[pc + 2], size - nByte);
        return pc + size - nByte;
      }
      addr = pc;
    }
  }
  int top = (int)btreeGet2(&data[hdr + 5]);
  int nCell = (int)btreeGet2(&data[hdr + 3]);
  // The test covers the pointers already present, not a slot for a new one; brimla3BtreeInsertCell
  // sees to that itself before calling.
  if (nFrag >= BTREE_MAX_FRAGMENTS || pPage->cellOffset + 2 * nCell > top - nByte) {
    btreeDefragmentPage(pPage);
    top = (int)btreeGet2(&data[hdr + 5]);
  }
  top -= nByte;
  btreePut2(&data[hdr + 5], top);
  return top;
}

// Returns size bytes at start to the free-block list, merging neighbours.
static int btreeFreeSpace(BtreePage *pPage, int start, int size) {
  uint8_t *data = pPage->aData;
  int hdr = pPage->hdrOffset;
  if (size < 4) size = 4;
  int addr = hdr + 1;
  int pbegin;
  while ((pbegin = (int)btreeGet2(&data[addr])) < start && pbegin > 0) addr = pbegin;
  // addr is the link after which start belongs, so the list stays in ascending order, as
  // brimla3BtreeInitPage demands.
  btreePut2(&data[addr], start);
  btreePut2(&data[start], pbegin);
  btreePut2(&data[start + 2], size);
  pPage->nFree += size;
  addr = hdr + 1;
  while ((pbegin = (int)btreeGet2(&data[addr])) > 0) {
    int pnext = (int)btreeGet2(&data[pbegin]);
    int psize = (int)btreeGet2(&data[pbegin + 2]);
    // Blocks fewer than 4 bytes apart are joined and the fragment bytes between them absorbed.
    // Blocks at 500 (size 20) and 522 (size 30) become one of 522 + 30 - 500 = 52 bytes, and the
    // fragment count falls by 2. addr does not advance, so the grown block is compared with its
    // new neighbour too.
    if (pnext > 0 && pbegin + psize + 3 >= pnext) {
      int frag = pnext - (pbegin + psize);
      if (frag < 0 || frag > data[hdr + 7]) return BTREE_CORRUPT_BKPT;
      data[hdr + 7] = (uint8_t)(data[hdr + 7] - frag);
      btreePut2(&data[pbegin], btreeGet2(&data[pnext]));
      btreePut2(&data[pbegin + 2], pnext + btreeGet2(&data[pnext + 2]) - pbegin);
    } else {
      addr = pbegin;
    }
  }
  // A first block that starts at the content area's edge is taken off the list and joined to the
  // gap by raising the edge.
  if (data[hdr + 1] == data[hdr + 5] && data[hdr + 2] == data[hdr + 6]) {
    pbegin = (int)btreeGet2(&data[hdr + 1]);
    memcpy(&data[hdr + 1], &data[pbegin], 2);
    int top = (int)btreeGet2(&data[hdr + 5]);
    btreePut2(&data[hdr + 5], top + btreeGet2(&data[pbegin + 2]));
  }
  return BRIMLA_OK;
}

// sz must be the cell's size in the page. The page is not made writable here, so the caller has to
// do that first. An overflow chain is not touched; brimla3BtreeClearCell frees it.
int brimla3BtreeDropCell(BtreePage *pPage, int idx, int sz) {
  uint8_t *data = pPage->aData;
  uint8_t *ptr = &data[pPage->cellOffset + 2 * idx];
  int pc = (int)btreeGet2(ptr);
  int rc = btreeFreeSpace(pPage, pc, sz);
  if (rc != BRIMLA_OK) return rc;
  memmove(ptr, ptr + 2, 2 * (pPage->nCell - idx - 1));
  pPage->nCell--;
  btreePut2(&data[pPage->hdrOffset + 3], pPage->nCell);
  pPage->nFree += 2;
  pPage->idxShift = 1;
  return BRIMLA_OK;
}

// Puts a cell at index i, or parks it in aOvfl when the page lacks room. The first nSkip bytes are
// not copied in either case and are left for the caller to fill.
int brimla3BtreeInsertCell(BtreePage *pPage, int i, uint8_t *pCell, int sz, uint8_t *pTemp,
                           int nSkip) {
  // Once a cell is waiting, later ones must wait as well, because their indexes count it. Without
  // pTemp just the pointer is stored, so the cell's memory must outlive the wait.
  if (pPage->nOverflow || sz + 2 > pPage->nFree) {
    if (pPage->nOverflow >= 5) return BTREE_CORRUPT_BKPT;
    if (pTemp) {
      memcpy(pTemp + nSkip, pCell + nSkip, sz - nSkip);
      pCell = pTemp;
    }
    int j = pPage->nOverflow++;
    pPage->aOvfl[j].pCell = pCell;
    pPage->aOvfl[j].idx = (uint16_t)i;
    // Zero free bytes make the page look full until it is rebalanced.
    pPage->nFree = 0;
    return BRIMLA_OK;
  }
  int rc = pager_write(pPage->pDbPage);
  if (rc != BRIMLA_OK) return rc;
  uint8_t *data = pPage->aData;
  int hdr = pPage->hdrOffset;
  int top = (int)btreeGet2(&data[hdr + 5]);
  int cellOffset = pPage->cellOffset;
  int end = cellOffset + 2 * pPage->nCell + 2;
  int ins = cellOffset + 2 * i;
  // end includes the new pointer slot. Defragmenting first ensures that the pointer array can grow
  // by 2 bytes without running into cell content.
  if (end > top - sz) btreeDefragmentPage(pPage);
  int idx = btreeAllocateSpace(pPage, sz);
  if (idx == 0) return BTREE_CORRUPT_BKPT;
  pPage->nCell++;
  pPage->nFree -= 2;
  memcpy(&data[idx + nSkip], pCell + nSkip, sz - nSkip);
  memmove(&data[ins + 2], &data[ins], end - ins - 2);
  btreePut2(&data[ins], idx);
  btreePut2(&data[hdr + 3], pPage->nCell);
  pPage->idxShift = 1;
  // brimla3BtreeFillInCell records the first overflow page with owner 0, as it does not know where
  // the cell will end up. The real owner is entered here. A parked cell has returned earlier and
  // gets no entry at this point.
  if (pPage->pBt->autoVacuum) {
    CellInfo info;
    brimla3BtreeParseCellPtr(pPage, pCell, &info);
    if (info.iOverflow) {
      Pgno pgnoOvfl = btreeGet4(&pCell[info.iOverflow]);
      rc = brimla3BtreePtrmapPut(pPage->pBt, pgnoOvfl, PTRMAP_OVERFLOW1, pPage->pgno);
      if (rc != BRIMLA_OK) return rc;
    }
  }
  return BRIMLA_OK;
}

// Expects an empty page as left by brimla3BtreeZeroPage, with room for the cells and their
// pointers. The cells are laid out in one run, in index order at ascending offsets.
void brimla3BtreeAssemblePage(BtreePage *pPage, int nCell, uint8_t **apCell, int *aSize) {
  uint8_t *data = pPage->aData;
  int hdr = pPage->hdrOffset;
  int totalSize = 0;
  for (int i = 0; i < nCell; i++) totalSize += aSize[i];
  int cellptr = pPage->cellOffset;
  // An allocation of 0 bytes would be rounded up to 4, so an empty set skips it.
  if (nCell) {
    int cellbody = btreeAllocateSpace(pPage, totalSize);
    pPage->nFree -= 2 * nCell;
    for (int i = 0; i < nCell; i++) {
      btreePut2(&data[cellptr], cellbody);
      memcpy(&data[cellbody], apCell[i], aSize[i]);
      cellptr += 2;
      cellbody += aSize[i];
    }
  }
  btreePut2(&data[hdr + 3], nCell);
  pPage->nCell = (uint16_t)nCell;
}

// Makes an empty page of the given kind, already initialised and with its cells counted as
// checked. On page 1 the first 100 bytes, the file header, are kept. The page must be writable,
// and flags must be one of the bytes btreeDecodeFlags accepts.
void brimla3BtreeZeroPage(BtreePage *pPage, int flags) {
  BtreeFile *pBt = pPage->pBt;
  uint8_t *data = pPage->aData;
  int hdr = pPage->hdrOffset;
  memset(&data[hdr], 0, pBt->usableSize - hdr);
  data[hdr] = (uint8_t)flags;
  int first = hdr + 8 + 4 * ((flags & PTF_LEAF) == 0);
  btreePut2(&data[hdr + 5], pBt->usableSize);
  pPage->nFree = pBt->usableSize - first;
  btreeDecodeFlags(pPage, flags);
  pPage->cellOffset = (uint16_t)first;
  pPage->nOverflow = 0;
  pPage->idxShift = 0;
  pPage->nCell = 0;
  pPage->isInit = 1;
  pPage->cellsChecked = 1;
}

// Builds the cell for (pKey, nKey, pData + nZero zeros) in pCell, allocating
// overflow pages for the part that is not local.
int brimla3BtreeFillInCell(BtreePage *pPage, uint8_t *pCell, const void *pKey, int64_t nKey,
                           const void *pData, int nData, int nZero, int *pnSize) {
  BtreeFile *pBt = pPage->pBt;
  int nHeader = 0;
  if (!pPage->leaf) nHeader += 4;
  if (pPage->hasData) {
    nHeader += brimla3PutVarint(&pCell[nHeader], (uint64_t)(nData + nZero));
  } else {
    nData = nZero = 0;
  }
  nHeader += brimla3PutVarint(&pCell[nHeader], (uint64_t)nKey);
  CellInfo info;
  // Parsing the header just written yields the local size and the overflow offset, so the builder
  // and the readers share one set of rules.
  brimla3BtreeParseCellPtr(pPage, pCell, &info);
  int64_t nPayload = nData + nZero;
  const uint8_t *pSrc;
  int64_t nSrc;
  if (pPage->intKey) {
    pSrc = (const uint8_t *)pData;
    nSrc = nData;
    // An integer key is stored in the header and is not payload. Clearing nData makes the switch
    // of source at the loop's end yield nothing, so the remaining nZero bytes are written as
    // zeros.
    nData = 0;
  } else {
    nPayload += nKey;
    pSrc = (const uint8_t *)pKey;
    nSrc = nKey;
  }
  *pnSize = info.nSize;
  int spaceLeft = info.nLocal;
  uint8_t *pPayload = &pCell[nHeader];
  uint8_t *pPrior = &pCell[info.iOverflow];
  BtreePage *pToRelease = nullptr;
  Pgno pgnoOvfl = 0;
  while (nPayload > 0) {
    if (spaceLeft == 0) {
      // Keeps the previous chain page, 0 for the first, as the owner to record. The number then
      // computed is just a hint to the allocator: consecutive pages let btreeGuessNextOverflow
      // follow the chain from the pointer map.
      Pgno pgnoPtrmap = pgnoOvfl;
      if (pBt->autoVacuum) {
        do {
          pgnoOvfl++;
        } while (btreeIsPtrmapPage(pBt, pgnoOvfl) || pgnoOvfl == btreePendingPage(pBt));
      }
      BtreePage *pOvfl = nullptr;
      int rc = brimla3BtreeAllocatePage(pBt, &pOvfl, &pgnoOvfl, pgnoOvfl, 0);
      if (rc == BRIMLA_OK && pBt->autoVacuum) {
        uint8_t eType = pgnoPtrmap ? PTRMAP_OVERFLOW2 : PTRMAP_OVERFLOW1;
        rc = brimla3BtreePtrmapPut(pBt, pgnoOvfl, eType, pgnoPtrmap);
        if (rc != BRIMLA_OK) brimla3BtreeReleasePage(pOvfl);
      }
      if (rc != BRIMLA_OK) {
        brimla3BtreeReleasePage(pToRelease);
        return rc;
      }
      btreePut4(pPrior, pgnoOvfl);
      // pPrior pointed into this page, so its reference could not be dropped until the link to the
      // new page was written.
      brimla3BtreeReleasePage(pToRelease);
      pToRelease = pOvfl;
      pPrior = pOvfl->aData;
      // Ends the chain here for now; another round overwrites the link if more payload follows.
      btreePut4(pPrior, 0);
      pPayload = &pOvfl->aData[4];
      spaceLeft = pBt->usableSize - 4;
    }
    int64_t n = nPayload;
    if (n > spaceLeft) n = spaceLeft;
    if (nSrc > 0) {
      if (n > nSrc) n = nSrc;
      memcpy(pPayload, pSrc, (size_t)n);
    } else {
      memset(pPayload, 0, (size_t)n);
    }
    nPayload -= n;
    pPayload += n;
    pSrc += n;
    nSrc -= n;
    spaceLeft -= (int)n;
    if (nSrc == 0) {
      nSrc = nData;
      pSrc = (const uint8_t *)pData;
    }
  }
  brimla3BtreeReleasePage(pToRelease);
  return BRIMLA_OK;
}
