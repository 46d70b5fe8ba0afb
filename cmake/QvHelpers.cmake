# qv_own_sources(<out-var>)
# Every .cpp below the calling folder, except those in sub-folders that have a CMakeLists.txt of their own
# (frontend/previews and frontend/qt are libraries of their own inside frontend/, tests/frontend/previews a
# suite of its own).
function(qv_own_sources out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE nested RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file IN LISTS nested)
    get_filename_component(sub ${list_file} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${sub}/")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# qv_add_library(<target> [DEPS <targets...>] [SYSTEM_DEPS <libs...>] [EXCLUDE_DIRS <dirs...>])
# Builds every .cpp below the calling folder (excluding sub-folders that are targets of their own, and the
# folders named) into a static library. Headers are included from the repository root.
function(qv_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM_DEPS;EXCLUDE_DIRS" ${ARGN})
  qv_own_sources(sources)
  foreach(ex IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_DEPS} Threads::Threads)
endfunction()

# qv_add_test_suite(<name> DEPS <targets...> [EXCLUDE_DIRS <sub-folders...>] [MAIN <target>])
# One GoogleTest executable per test folder, from every .cpp in it (sub-folders that are suites of their own
# excluded). DEPS names the libraries under test and the layer of tests/support that the suite uses
# (qv_test_base, qv_test_disk, ..., qv_test_fs, qv_test_qt: see tests/support/CMakeLists.txt). MAIN replaces
# GoogleTest's main (the Qt suites' main, qv_qt_test_main, makes a QApplication).
function(qv_add_test_suite name)
  cmake_parse_arguments(ARG "" "MAIN" "DEPS;EXCLUDE_DIRS" ${ARGN})
  qv_own_sources(sources)
  foreach(ex IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  set(target test_${name})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock ${ARG_MAIN})
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QV_BINARY_DIR=${PROJECT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()
