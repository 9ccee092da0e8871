# The self-test's line is set once, in CMakeLists.txt (LINE); the docs
# (docs/contributing.md) and the Arduino SelfTest sketch tell a reader what
# to expect and must quote it.
foreach(file ${FILES})
  file(READ "${file}" text)
  string(FIND "${text}" "${LINE}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} does not quote the self-test's line '${LINE}'")
  endif()
endforeach()
