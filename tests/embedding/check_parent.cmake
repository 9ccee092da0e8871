# Configures, builds and runs tests/embedding/parent with vellox as a
# subproject, and against a vellox installed from a library-only top-level
# build, through find_package and through pkg-config. The subproject build
# must install nothing of vellox's.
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

# 2. a plain top-level build on this machine, where GoogleTest, libpng,
# libjpeg and stb are all installed: it must build the library, the
# self-test and vellox-decode and nothing else (the tests, the C examples
# and the benchmark are built only when asked for).
run(${CMAKE_COMMAND} -S "${VELLOX_DIR}" -B "${WORK}/plain" -G "${GENERATOR}")
run(${CMAKE_COMMAND} --build "${WORK}/plain" -j2)
# The targets CMake generated, less its own (cache, install).
file(STRINGS "${WORK}/plain/CMakeFiles/TargetDirectories.txt" directories)
set(targets "")
foreach(directory IN LISTS directories)
  string(REGEX REPLACE "^.*/CMakeFiles/(.*)\\.dir$" "\\1" target "${directory}")
  if(NOT target MATCHES "^(edit_cache|rebuild_cache|list_install_components|install(/local|/strip)?|test)$")
    list(APPEND targets "${target}")
  endif()
endforeach()
list(SORT targets)
set(expected_targets vellox vellox-decode vellox_decode_image velloxtest velloxtest_image)
if(NOT targets STREQUAL expected_targets)
  message(FATAL_ERROR "a plain build has the targets '${targets}', expected '${expected_targets}'")
endif()

# 3. a library-only top-level build, as on a machine with only a compiler
# and CMake: the tools, the one part a plain build wants that needs another
# package, say so and stay out, and the install holds the library, its
# header, the find_package files and vellox.pc, nothing else.
run(${CMAKE_COMMAND} -S "${VELLOX_DIR}" -B "${WORK}/top" -G "${GENERATOR}" -DVELLOX_WERROR=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON)
if(NOT output MATCHES "VELLOX_BUILD_TOOLS is off: libpng [^\n]*not found")
  message(FATAL_ERROR "the library-only configure did not say that the tools are off:\n${output}")
endif()
if(output MATCHES "VELLOX_BUILD_(TESTS|BENCH)")
  message(FATAL_ERROR "the library-only configure looked for the tests or the benchmark:\n${output}")
endif()
run(${CMAKE_COMMAND} --build "${WORK}/top" -j2)
run(${CMAKE_COMMAND} --install "${WORK}/top" --prefix "${WORK}/prefix")
file(GLOB_RECURSE installed RELATIVE "${WORK}/prefix" "${WORK}/prefix/*")
list(FILTER installed EXCLUDE REGEX "^lib/cmake/vellox/velloxTargets-[a-z]+\\.cmake$")
list(SORT installed)
set(expected_files include/vellox.h lib/cmake/vellox/velloxConfig.cmake
    lib/cmake/vellox/velloxConfigVersion.cmake lib/cmake/vellox/velloxTargets.cmake
    lib/libvellox.a lib/pkgconfig/vellox.pc)
if(NOT installed STREQUAL expected_files)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected_files}")
endif()

# 4. the installed package through find_package
run(${CMAKE_COMMAND} -S "${PARENT_DIR}" -B "${WORK}/found" -G "${GENERATOR}"
    -DUSE_FIND_PACKAGE=ON -DVELLOX_DIR=${VELLOX_DIR} -DCMAKE_PREFIX_PATH=${WORK}/prefix)
run(${CMAKE_COMMAND} --build "${WORK}/found" -j2)
run("${WORK}/found/app")
if(NOT output MATCHES "${expected}")
  message(FATAL_ERROR "find_package app printed: ${output}")
endif()

# 5. the installed package through pkg-config, with plain compiler commands
set(ENV{PKG_CONFIG_PATH} "${WORK}/prefix/lib/pkgconfig")
run(${PKG_CONFIG} --modversion vellox)
string(STRIP "${output}" version)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "vellox.pc says version '${version}', CMake ${VERSION}")
endif()
run(${PKG_CONFIG} --cflags vellox)
separate_arguments(cflags UNIX_COMMAND "${output}")
run(${PKG_CONFIG} --libs vellox)
separate_arguments(libs UNIX_COMMAND "${output}")
run(${CXX} -c "${VELLOX_DIR}/selftest/velloxtest_image.cpp" -o "${WORK}/image.o")
run(${CC} ${cflags} -I${VELLOX_DIR}/selftest "${PARENT_DIR}/app.c" "${WORK}/image.o" ${libs}
    -o "${WORK}/app-pkg-config")
run("${WORK}/app-pkg-config")
if(NOT output MATCHES "${expected}")
  message(FATAL_ERROR "pkg-config app printed: ${output}")
endif()
message(STATUS "subproject, find_package and pkg-config builds all decoded the test card")
