# Run by CTest as a script: cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -P this.
# The README's build and install recipe on a machine with a compiler and CMake alone: GoogleTest,
# Python 3 and GoogleTest's threads are hidden from the configure, which must not need them.
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

run("configure without the test tools" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)
run("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build -j2 --target Slabsift)
run("install" ${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/prefix)
# The installed tool runs: without arguments it prints its banner and usage and ends with 255.
execute_process(COMMAND ${WORK_DIR}/prefix/bin/Slabsift RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 255 OR NOT out MATCHES "Usage:")
  message(FATAL_ERROR "the installed Slabsift did not print its usage (${rc}):\n${out}")
endif()
