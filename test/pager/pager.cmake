# The pager: page cache, lock states, journal format, commit, rollback,
# statements, crash and I/O-fault recovery, and two processes on one file.
brimla_add_test(pager_test
  SOURCES ${TEST_DIR}/pager_cache_test.cpp ${TEST_DIR}/pager_txn_test.cpp
          ${TEST_DIR}/pager_journal_test.cpp ${TEST_DIR}/pager_crash_test.cpp
          ${TEST_DIR}/pager_process_test.cpp
  MODULES util os pager)
