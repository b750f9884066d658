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
