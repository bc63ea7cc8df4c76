# Every <area>_test.cpp in a tests folder goes into one GoogleTest executable: each test file linked on
# its own carried its own copy of the static core (tens to hundreds of MB per file under the
# sanitizers) and paid its own link. ctest still lists every test by name and runs each in its own
# process (gtest_discover_tests), so a test that leaves the environment, the log tree or a signal
# handler behind cannot reach another one.
#
# One executable means one program: a name at namespace scope outside an anonymous namespace that
# two test files define differently is an ODR fault that no tool reports by default. Keep a test
# file's helpers in its anonymous namespace.
#
# With KAVRO_UNITY the files compile KAVRO_TEST_UNITY_BATCH at a time, so two files of a batch share a
# translation unit: their file-local names must differ (the build fails on a clash; rename one). A
# file with its own compile definitions or options (source-file properties) compiles on its own.
#
# The TSan build only builds the suites named in KAVRO_THREADED_SUITES (set before the call, names
# without the extension): a suite that runs on one thread gives TSan nothing to find, and the
# ASan+UBSan build already runs it.
#
# The test programs compile at KAVRO_TEST_OPT_LEVEL when it is set (the TSan build: -O0), the
# libraries they link at the build type's level: kavro_test_opt(<target>).
function(kavro_test_opt target)
  if(KAVRO_TEST_OPT_LEVEL)
    target_compile_options(${target} PRIVATE ${KAVRO_TEST_OPT_LEVEL})
  endif()
endfunction()

# kavro_add_gtests(<executable> <dir> <libraries>...)
function(kavro_add_gtests exe dir)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(KAVRO_TSAN)
    set(threaded)
    foreach(src IN LISTS tests)
      get_filename_component(name ${src} NAME_WE)
      if(name IN_LIST KAVRO_THREADED_SUITES)
        list(APPEND threaded ${src})
      endif()
    endforeach()
    set(tests ${threaded})
  endif()
  if(NOT tests)
    return()
  endif()
  add_executable(${exe} ${tests})
  target_link_libraries(${exe} PRIVATE ${ARGN} kavro_testing GTest::gtest GTest::gmock)
  target_include_directories(${exe} PRIVATE ${dir})
  kavro_test_opt(${exe})
  if(KAVRO_UNITY)
    set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KAVRO_TEST_UNITY_BATCH})
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "KAVRO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
