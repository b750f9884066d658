# The register machine: program building, the interpreter loop, EXPLAIN,
# function contexts, the rowid queue, and the cursor, record, transaction and
# commit instructions on real database files.
brimla_add_test(vm_interp_test
  SOURCES ${TEST_DIR}/interp_test.cpp ${TEST_DIR}/program_test.cpp
          ${TEST_DIR}/func_test.cpp ${TEST_DIR}/cursor_test.cpp ${TEST_DIR}/txn_test.cpp
  MODULES util vm btree pager os)

# The halt and commit procedures through the library interface (SQL on real
# connections).
brimla_add_test(vm_halt_api_test
  SOURCES ${TEST_DIR}/halt_api_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
