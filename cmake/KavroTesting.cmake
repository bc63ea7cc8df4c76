# Every <area>_test.cpp in a tests folder becomes one GoogleTest executable named <prefix><area>_test.
#
# The TSan build only builds the suites named in KAVRO_THREADED_SUITES (set before the call, names
# without the prefix): a suite that runs on one thread gives TSan nothing to find, and the ASan+UBSan
# build already runs it.
function(kavro_add_gtests dir prefix)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    if(KAVRO_TSAN AND NOT name IN_LIST KAVRO_THREADED_SUITES)
      continue()
    endif()
    set(exe ${prefix}${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARGN} kavro_testing GTest::gtest GTest::gmock)
    target_include_directories(${exe} PRIVATE ${dir})
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "KAVRO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
