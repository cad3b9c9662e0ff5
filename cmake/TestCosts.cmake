# Included by ctest after a test program's tests are discovered (see
# vantor_tests in cmake/Vantor.cmake). The tests named in the table get its
# seconds as their COST, and `ctest -j` starts the costliest first. ctest
# keeps timings of its own (Testing/Temporary/CTestCostData.txt), but a fresh
# build has none: the long tests would start in the order they are defined
# and end last, with the other cores idle.
#
# vantor_test_costs(<table> <tests...>)
#   <table>: lines "<seconds> <test name>" ('#' starts a comment line), made
#   by tools/test-costs.sh from a whole run; <tests>: the program's tests.
function(vantor_test_costs table)
  if(NOT EXISTS "${table}")
    return()
  endif()
  file(STRINGS "${table}" lines REGEX "^[0-9]")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9.]+)[ \t]+([^ \t]+)$")
      list(FIND ARGN "${CMAKE_MATCH_2}" at)
      if(at GREATER -1)
        set_tests_properties("${CMAKE_MATCH_2}" PROPERTIES COST ${CMAKE_MATCH_1})
      endif()
    endif()
  endforeach()
endfunction()
