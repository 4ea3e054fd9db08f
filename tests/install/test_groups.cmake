# Run by CTest as a script: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -P this.
# The groups of tests picked by SLABSIFT_TEST_LABELS (scripts/test <label>) need GoogleTest and
# Python 3 only when they use them: each case configures the tests of some groups with a tool
# hidden, and must succeed, or fail saying why.
set(cases
  # labels (a comma between two) | hidden packages | what a failed configure's output must hold (- to succeed)
  "install,fuzz,tiles|GTest Python3|-"
  "library|Python3|-"
  "tools|GTest|-"
  "laz|GTest|GTest"
  "hostile|Python3|Python3"
  "nope|-|No group of tests is labelled nope")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 labels)
  list(GET parts 1 hidden)
  list(GET parts 2 expected)
  string(REPLACE "," ";" labels "${labels}")
  set(hide)
  string(REPLACE " " ";" hidden_list "${hidden}")
  foreach(package IN LISTS hidden_list)
    if(NOT package STREQUAL "-")
      list(APPEND hide -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
    endif()
  endforeach()
  file(REMOVE_RECURSE ${WORK_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DBUILD_TESTING=ON "-DSLABSIFT_TEST_LABELS=${labels}" ${hide}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "-" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "the tests of ${labels} without ${hidden} did not configure (${rc}):\n${out}")
  endif()
  if(NOT expected STREQUAL "-" AND (rc EQUAL 0 OR NOT out MATCHES "${expected}"))
    message(FATAL_ERROR "the tests of ${labels} without ${hidden} configured (${rc}) without naming ${expected}:\n${out}")
  endif()
  message(STATUS "${labels} without ${hidden}: as expected")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
