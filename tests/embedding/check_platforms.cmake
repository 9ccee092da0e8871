# vellox's CMake code for ESP-IDF and Zephyr, run against stubs of the
# functions those builds provide (tests/embedding/platforms): each must hand
# over exactly the one source, src/vellox.cpp, and the header's folder, src.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  string(REGEX MATCH "[a-z-]+ stubs saw: [^\n]*" saw "${out}")
  message(STATUS "${saw}")
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(idf "idf_component_register(SRCS src/vellox.cpp INCLUDE_DIRS src)")
set(zephyr "zephyr_library()|zephyr_library_sources(src/vellox.cpp)|zephyr_include_directories(src)")

# ESP-IDF first reads each component's CMakeLists.txt in script mode to
# gather its requirements; nothing before the component branch may need a
# project there.
function(idf_component_register)
  set_property(GLOBAL APPEND PROPERTY idf_calls "idf_component_register(${ARGN})")
endfunction()
set(ESP_PLATFORM 1)
include(${VELLOX_DIR}/CMakeLists.txt)
unset(ESP_PLATFORM)
get_property(calls GLOBAL PROPERTY idf_calls)
string(REPLACE ";" " " calls "${calls}")
if(NOT calls STREQUAL idf)
  message(FATAL_ERROR "esp-idf, script mode: the stub saw '${calls}', expected '${idf}'")
endif()

# Then as the builds take the tree in: ESP-IDF as a component directory,
# Zephyr through the module's zephyr/ folder, with and without CONFIG_VELLOX.
set(stubs ${CMAKE_CURRENT_LIST_DIR}/platforms)
run(${CMAKE_COMMAND} -S ${stubs} -B ${WORK}/esp-idf -DVELLOX_DIR=${VELLOX_DIR}
    -DPLATFORM=esp-idf "-DEXPECTED=${idf}")
run(${CMAKE_COMMAND} -S ${stubs} -B ${WORK}/zephyr -DVELLOX_DIR=${VELLOX_DIR}
    -DPLATFORM=zephyr -DCONFIG_VELLOX=y "-DEXPECTED=${zephyr}")
run(${CMAKE_COMMAND} -S ${stubs} -B ${WORK}/zephyr-off -DVELLOX_DIR=${VELLOX_DIR}
    -DPLATFORM=zephyr -DEXPECTED=)
