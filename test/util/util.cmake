brimla_add_test(util_test
  SOURCES ${TEST_DIR}/printf_test.cpp ${TEST_DIR}/mem_test.cpp ${TEST_DIR}/mutex_test.cpp
          ${TEST_DIR}/hash_test.cpp ${TEST_DIR}/random_test.cpp ${TEST_DIR}/varint_test.cpp
          ${TEST_DIR}/utf_test.cpp
  MODULES util)

# The generator's seeding through the OS layer's default Vfs.
brimla_add_test(util_random_vfs_test
  SOURCES ${TEST_DIR}/random_vfs_test.cpp
  MODULES util os)
