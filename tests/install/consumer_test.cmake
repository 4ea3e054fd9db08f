# Run by CTest as a script: cmake -DBUILD_DIR=... -DCONSUMER_SOURCE=... -DWORK_DIR=... -DLIBDIR=...
# (and the compiler settings) -P this.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc})")
  endif()
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What a packager and a user find in the prefix.
foreach(installed
    bin/Slabsift
    include/Quorvex_LiDAR.h
    include/Quorvex_LiDAR/Quorvex_LiDAR.h
    include/Quorvex_LiDAR/las/blocks.h
    include/Quorvex_LiDAR/support/fatal.h
    ${LIBDIR}/libQuorvex_LiDAR.a
    ${LIBDIR}/cmake/Quorvex_LiDAR/Quorvex_LiDARConfig.cmake
    ${LIBDIR}/cmake/Quorvex_LiDAR/Quorvex_LiDARConfigVersion.cmake
    ${LIBDIR}/cmake/Quorvex_LiDAR/Quorvex_LiDARTargets.cmake
    share/man/man1/Slabsift.1)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "the install did not provide ${installed}")
  endif()
endforeach()

# The same compiler and flags as this build (a sanitizer build links the consumer the same way).
# CMAKE_FIND_USE_CMAKE_SYSTEM_PATH off: the package must come from the prefix, never from a
# copy installed elsewhere on the machine.
run("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF)
run("build the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build -j2)
run("the consumer" ${WORK_DIR}/build/consumer ${WORK_DIR}/new.las)
