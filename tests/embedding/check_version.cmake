# The version is stated three times: CMake's project(), the header's macros
# and library.properties. They must agree.
file(READ "${HEADER}" header)
foreach(part MAJOR MINOR PATCH)
  if(NOT header MATCHES "#define VELLOX_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "vellox.h defines no VELLOX_VERSION_${part}")
  endif()
  set(${part} ${CMAKE_MATCH_1})
endforeach()
if(NOT header MATCHES "#define VELLOX_VERSION_STRING \"([^\"]*)\"")
  message(FATAL_ERROR "vellox.h defines no VELLOX_VERSION_STRING")
endif()
set(string ${CMAKE_MATCH_1})
file(STRINGS "${PROPERTIES}" line REGEX "^version=")
string(REGEX REPLACE "^version=" "" arduino "${line}")

set(macros "${MAJOR}.${MINOR}.${PATCH}")
message(STATUS "CMake ${VERSION}, header macros ${macros}, header string ${string}, "
               "library.properties ${arduino}")
if(NOT macros STREQUAL VERSION OR NOT string STREQUAL VERSION OR NOT arduino STREQUAL VERSION)
  message(FATAL_ERROR "the version numbers disagree")
endif()
