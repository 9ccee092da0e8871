# Fails unless the library defines exactly the public names as global symbols:
# a firmware that links vellox gains vellox_decode_init, vellox_decode_mcu,
# vellox_skip_mcu, vellox_input_position and vellox_data_ended_early, and the
# random-access starts vellox_decode_init_random and vellox_decode_init_memory
# with vellox_work_size_needed and vellox_scan_count, and nothing else.
execute_process(COMMAND ${NM} --defined-only --extern-only ${LIBRARY}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Z] [^\n]+" lines "${out}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "vellox_data_ended_early;vellox_decode_init;vellox_decode_init_memory;vellox_decode_init_random;vellox_decode_mcu;vellox_input_position;vellox_scan_count;vellox_skip_mcu;vellox_work_size_needed")
  message(FATAL_ERROR "global symbols of the library: ${names}")
endif()
message(STATUS "global symbols: ${names}")
