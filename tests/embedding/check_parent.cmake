# Configures, builds and runs tests/embedding/parent twice: with vellox as a
# subproject, and against a vellox installed from a top-level build. The
# subproject build must install nothing of vellox's.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(expected "vellox [0-9]+\\.[0-9]+\\.[0-9]+: 512 MCUs, status 1")

# 1. add_subdirectory
run(${CMAKE_COMMAND} -S "${PARENT_DIR}" -B "${WORK}/sub" -G "${GENERATOR}" -DVELLOX_DIR=${VELLOX_DIR})
run(${CMAKE_COMMAND} --build "${WORK}/sub" -j2)
run("${WORK}/sub/app")
if(NOT output MATCHES "${expected}")
  message(FATAL_ERROR "subproject app printed: ${output}")
endif()
run(${CMAKE_COMMAND} --install "${WORK}/sub" --prefix "${WORK}/sub-prefix")
file(GLOB_RECURSE installed "${WORK}/sub-prefix/*")
if(installed)
  message(FATAL_ERROR "the subproject build installed: ${installed}")
endif()

# 2. install from a top-level build, then find_package
run(${CMAKE_COMMAND} -S "${VELLOX_DIR}" -B "${WORK}/top" -G "${GENERATOR}"
    -DVELLOX_BUILD_TESTS=OFF -DVELLOX_BUILD_TOOLS=OFF -DVELLOX_BUILD_SELFTEST=OFF)
run(${CMAKE_COMMAND} --build "${WORK}/top" -j2)
run(${CMAKE_COMMAND} --install "${WORK}/top" --prefix "${WORK}/prefix")
run(${CMAKE_COMMAND} -S "${PARENT_DIR}" -B "${WORK}/found" -G "${GENERATOR}"
    -DUSE_FIND_PACKAGE=ON -DVELLOX_DIR=${VELLOX_DIR} -DCMAKE_PREFIX_PATH=${WORK}/prefix)
run(${CMAKE_COMMAND} --build "${WORK}/found" -j2)
run("${WORK}/found/app")
if(NOT output MATCHES "${expected}")
  message(FATAL_ERROR "find_package app printed: ${output}")
endif()
message(STATUS "subproject and find_package builds both decoded the test card")
