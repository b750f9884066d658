# The OS layer: files, lock levels, the Vfs list and operations, and the
# fault-injecting Vfs of the test support library.
brimla_add_test(os_test
  SOURCES ${TEST_DIR}/os_file_test.cpp ${TEST_DIR}/os_lock_test.cpp
          ${TEST_DIR}/os_vfs_test.cpp ${TEST_DIR}/fault_vfs_test.cpp
  MODULES util os)
