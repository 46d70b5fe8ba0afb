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
  if(Qt6::Widgets IN_LIST ARG_DEPS OR qv_qt IN_LIST ARG_DEPS)
    qv_qt_library_precompiled_headers(${target})
  endif()
endfunction()

# The libraries over Qt (qv_qt and those built on it) share a precompiled header of the Qt classes their windows
# use most and of the standard library's most used headers: Qt's headers take about half the time their files
# take to compile. The first such library makes it, the later ones reuse it (their compile flags are the same).
set(QV_QT_PCH_HEADERS
  <algorithm> <functional> <map> <memory> <string> <vector>
  <QApplication> <QHBoxLayout> <QImage> <QLabel> <QPainter> <QPushButton> <QStackedWidget> <QTimer> <QVBoxLayout>
  <QWidget>)
function(qv_qt_library_precompiled_headers target)
  get_property(owner GLOBAL PROPERTY QV_QT_PCH_OWNER)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${QV_QT_PCH_HEADERS})
    set_property(GLOBAL PROPERTY QV_QT_PCH_OWNER ${target})
  endif()
endfunction()

# qv_add_test_suite(<name> DEPS <targets...> [EXCLUDE_DIRS <sub-folders...>] [MAIN <target>] [FIXTURE <name>]
#                   [LAUNCHER <command...>] [TIMEOUT <seconds>] [COST <seconds>])
# One GoogleTest executable per test folder, from every .cpp in it; sub-folders with a CMakeLists.txt of their
# own (tests/fs/<kind>/, tests/frontend/qt/) are suites of their own and left out, as are EXCLUDE_DIRS. DEPS
# names the libraries under test and the layer of tests/support that the suite uses (qv_test_base,
# qv_test_disk, ..., qv_test_fs, qv_test_qt: see tests/support/CMakeLists.txt). MAIN replaces GoogleTest's main
# (the Qt suites' main, qv_qt_test_main, makes a QApplication).
# FIXTURE names a CTest fixture (qv_add_fixture_script) that every test of the suite requires. (The properties
# reach each discovered test as one flat list: a property takes one value here, so QV_BINARY_DIR is set
# through ENVIRONMENT_MODIFICATION rather than as a second ENVIRONMENT entry.)
# LAUNCHER runs every test of the suite, and the listing of its tests, through that command (the suites that
# need an X server use scripts/run-under-xvfb.sh); a test that exits with 77 then counts as skipped.
# TIMEOUT ends each test of the suite that runs longer than that and counts it as failed, so that a test that
# hangs (one waiting on a window that never closes) fails on its own instead of holding up the whole run.
# COST is the CTest cost of each test of the suite: a parallel run starts the tests of higher cost first, so that the
# suites that hold the longest tests start as soon as their fixture is there instead of ending the run (a run keeps
# the times it measured and orders by them the next time, but a fresh build tree has none).
function(qv_add_test_suite name)
  cmake_parse_arguments(ARG "" "MAIN;FIXTURE;TIMEOUT;COST" "DEPS;EXCLUDE_DIRS;LAUNCHER" ${ARGN})
  qv_own_sources(sources)
  foreach(ex IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  set(target test_${name})
  set(fixture_properties)
  if(ARG_FIXTURE)
    set(fixture_properties FIXTURES_REQUIRED ${ARG_FIXTURE})
  endif()
  if(ARG_LAUNCHER)
    list(APPEND fixture_properties SKIP_RETURN_CODE 77)
  endif()
  if(ARG_TIMEOUT)
    list(APPEND fixture_properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_COST)
    list(APPEND fixture_properties COST ${ARG_COST})
  endif()
  add_executable(${target} ${sources})
  # A suite's own code (the test bodies, whose assertion macros make large functions) is compiled with light
  # optimisation: optimising it costs most of the build's time and buys nothing, as the work a test waits on runs
  # in the libraries under test and in tests/support, which keep the build type's optimisation.
  target_compile_options(${target} PRIVATE -Og)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock ${ARG_MAIN})
  qv_test_suite_precompiled_headers(${target} "${ARG_DEPS}" "${sources}")
  if(ARG_LAUNCHER)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_LAUNCHER}")
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "QV_BINARY_DIR=set:${PROJECT_BINARY_DIR}"
               ${fixture_properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# The headers that nearly every test file includes (GoogleTest and the standard library's most used, and for the
# suites over Qt the Qt classes they drive most) are compiled once into a precompiled header. The suites without
# Qt share their compile flags: the first of them makes it and the later ones reuse it. A suite over Qt makes its
# own, as Qt's test library defines each suite's build folder on its command line; one of a few files does without
# (the header takes as long to make as Qt's headers take in about four files). A test file sees these headers as
# though it included them first.
set(QV_TEST_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional> <map> <memory>
  <mutex> <random> <set> <sstream> <string> <string_view> <thread> <utility> <vector>
  <gtest/gtest.h>)
set(QV_TEST_QT_PCH_HEADERS
  <QApplication> <QImage> <QLabel> <QPainter> <QPushButton> <QStackedWidget> <QTimer> <QWidget> <QtTest/QTest>)
function(qv_test_suite_precompiled_headers target deps sources)
  if(qv_test_qt IN_LIST deps)
    list(LENGTH sources count)
    if(count GREATER_EQUAL 6)
      target_precompile_headers(${target} PRIVATE ${QV_TEST_PCH_HEADERS} ${QV_TEST_QT_PCH_HEADERS})
    endif()
    return()
  endif()
  get_property(owner GLOBAL PROPERTY QV_TEST_PCH_OWNER)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${QV_TEST_PCH_HEADERS})
    set_property(GLOBAL PROPERTY QV_TEST_PCH_OWNER ${target})
  endif()
endfunction()

# qv_add_fixture_script(<fixture> <script> <output folder> [SETUP_OF <fixture>] [COST <seconds>])
# A CTest fixture: the script (below scripts/) runs once per test run, before every test that requires the
# fixture, and writes its images into the output folder (below the build tree's fixtures/). A suite requires it
# with qv_add_test_suite(... FIXTURE <fixture>). The test is named make_<fixture>; SETUP_OF makes it a further
# script of another fixture (whose tests then wait for both). The time limit is for a script that hangs: on a busy
# machine of two cores the FAT images alone take minutes. COST (about its seconds) orders the scripts, which a
# parallel run starts before the tests: the longest first.
function(qv_add_fixture_script fixture script output)
  cmake_parse_arguments(ARG "" "SETUP_OF;COST" "" ${ARGN})
  if(NOT ARG_SETUP_OF)
    set(ARG_SETUP_OF ${fixture})
  endif()
  add_test(NAME make_${fixture} COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/${script} ${PROJECT_BINARY_DIR}/fixtures/${output})
  set_tests_properties(make_${fixture} PROPERTIES FIXTURES_SETUP ${ARG_SETUP_OF} TIMEOUT 1200)
  if(ARG_COST)
    set_tests_properties(make_${fixture} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()
