// The rowid queue: a FIFO of 64-bit integers used by UPDATE, DELETE and
// triggers to remember rows between two passes.
//
// Entries live in a chain of pages. The first page holds 20 entries; when the
// last page is full a new page is appended whose capacity is the number of
// entries currently queued, capped at 32767, so the chain stays short for
// big queues while a small one costs one small allocation. Pages are freed
// as soon as all their entries have been read.

#include "util/mem.h"
#include "vm/vdbe_int.h"

void brimla3RowQueueInit(RowQueue *q) {
  q->nEntry = 0;
  q->pFirst = nullptr;
  q->pLast = nullptr;
}

static RowQueuePage *rowQueueNewPage(int nAlloc) {
  int nByte = (int)sizeof(RowQueuePage) + (nAlloc - 1) * (int)sizeof(int64_t);
  RowQueuePage *pPage = (RowQueuePage *)brimla3_malloc(nByte);
  if (!pPage) return nullptr;
  pPage->nAlloc = nAlloc;
  pPage->nUsed = 0;
  pPage->iRead = 0;
  pPage->pNext = nullptr;
  return pPage;
}

int brimla3RowQueuePush(RowQueue *q, int64_t rowid) {
  RowQueuePage *pLast = q->pLast;
  if (!pLast || pLast->nUsed >= pLast->nAlloc) {
    int nAlloc = ROWQUEUE_FIRST_PAGE;
    if (pLast) {
      nAlloc = q->nEntry > ROWQUEUE_MAX_PAGE ? ROWQUEUE_MAX_PAGE : (int)q->nEntry;
      if (nAlloc < 1) nAlloc = 1;
    }
    RowQueuePage *pPage = rowQueueNewPage(nAlloc);
    if (!pPage) return BRIMLA_NOMEM;
    if (pLast) {
      pLast->pNext = pPage;
    } else {
      q->pFirst = pPage;
    }
    q->pLast = pLast = pPage;
  }
  pLast->aRowid[pLast->nUsed++] = rowid;
  q->nEntry++;
  return BRIMLA_OK;
}

int brimla3RowQueuePop(RowQueue *q, int64_t *pRowid) {
  RowQueuePage *pFirst = q->pFirst;
  if (!pFirst || q->nEntry == 0) return BRIMLA_DONE;
  *pRowid = pFirst->aRowid[pFirst->iRead++];
  q->nEntry--;
  // A page is done once every slot it will ever hold has been read; the last
  // page may still be filling, so only a full one (or an emptied queue) goes.
  if (pFirst->iRead >= pFirst->nAlloc || q->nEntry == 0) {
    if (q->nEntry == 0) {
      // The queue is empty: the only page left is pFirst.
      brimla3_free(pFirst);
      q->pFirst = q->pLast = nullptr;
    } else {
      q->pFirst = pFirst->pNext;
      brimla3_free(pFirst);
    }
  }
  return BRIMLA_OK;
}

void brimla3RowQueueClear(RowQueue *q) {
  RowQueuePage *p = q->pFirst;
  while (p) {
    RowQueuePage *pNext = p->pNext;
    brimla3_free(p);
    p = pNext;
  }
  brimla3RowQueueInit(q);
}
