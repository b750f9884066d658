# The built-in function callbacks, tables and date computation, linked
# without src/func/register.cpp (which needs the connection layer's function
# registry). The functions need only Values and the function-context
# interface of the vm module, so those files are compiled in rather than the
# whole vm module (whose interpreter reaches into every lower layer).
file(GLOB BRIMLA_FUNC_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/func/*.cpp)
list(REMOVE_ITEM BRIMLA_FUNC_TEST_SOURCES ${PROJECT_SOURCE_DIR}/src/func/register.cpp)
set(BRIMLA_FUNC_TEST_VM_SOURCES
  ${PROJECT_SOURCE_DIR}/src/vm/value.cpp
  ${PROJECT_SOURCE_DIR}/src/vm/value_api.cpp
  ${PROJECT_SOURCE_DIR}/src/vm/value_compare.cpp
  ${PROJECT_SOURCE_DIR}/src/vm/value_convert.cpp
  ${PROJECT_SOURCE_DIR}/src/vm/func_context.cpp)

brimla_add_test(func_test
  SOURCES ${TEST_DIR}/func_core_test.cpp ${TEST_DIR}/func_like_test.cpp
          ${TEST_DIR}/func_agg_test.cpp ${TEST_DIR}/func_fault_test.cpp ${TEST_DIR}/fake_loader.cpp
          ${BRIMLA_FUNC_TEST_SOURCES} ${BRIMLA_FUNC_TEST_VM_SOURCES}
  MODULES util os)
brimla_add_test(date_test
  SOURCES ${TEST_DIR}/date_test.cpp ${TEST_DIR}/fake_loader.cpp
          ${BRIMLA_FUNC_TEST_SOURCES} ${BRIMLA_FUNC_TEST_VM_SOURCES}
  MODULES util os)
# Registration order and flags, against a recording stand-in for the
# connection layer's registry (defined in the test).
brimla_add_test(func_register_test
  SOURCES ${TEST_DIR}/register_test.cpp ${TEST_DIR}/fake_loader.cpp
          ${PROJECT_SOURCE_DIR}/src/func/register.cpp
          ${BRIMLA_FUNC_TEST_SOURCES} ${BRIMLA_FUNC_TEST_VM_SOURCES}
  MODULES util os)

# Extension loading with real shared libraries: the test extension is built
# twice (the second copy registers its objects under other names) and loaded
# by path through the whole library.
foreach(ext brimla_test_ext brimla_test_ext2)
  add_library(${ext} MODULE ${PROJECT_SOURCE_DIR}/test/api/ext/test_extension.c)
  target_include_directories(${ext} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  set_target_properties(${ext} PROPERTIES PREFIX "" C_VISIBILITY_PRESET hidden)
endforeach()
target_compile_definitions(brimla_test_ext2 PRIVATE TEST_EXT_SECOND)
brimla_add_test(loadext_test SOURCES ${PROJECT_SOURCE_DIR}/test/api/ext/loadext_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
add_dependencies(loadext_test brimla_test_ext brimla_test_ext2)
target_compile_definitions(loadext_test PRIVATE
  BRIMLA_TEST_EXT_PATH="$<TARGET_FILE:brimla_test_ext>"
  BRIMLA_TEST_EXT2_PATH="$<TARGET_FILE:brimla_test_ext2>")
