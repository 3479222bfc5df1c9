# Writes keyquill/home_files.hpp from cmake/home_files.txt outside a configured build, for the
# fuzz build that compiles the sources without CMake:
#   cmake -DKEYQUILL_SOURCE_DIR=ROOT -DKEYQUILL_GENERATED_DIR=DIR -P cmake/write_home_files.cmake
# The build itself writes the same header at configure time.
include(${KEYQUILL_SOURCE_DIR}/cmake/home_files.cmake)
keyquill_read_home_files(${KEYQUILL_SOURCE_DIR}/cmake/home_files.txt KEYQUILL_PROGRAM_FILES KEYQUILL_USER_FILES)
if(NOT DEFINED KEYQUILL_IMAGE_FROM_BINARY)
  set(KEYQUILL_IMAGE_FROM_BINARY "../share/keyquill")
endif()
set(KEYQUILL_HOME_FILE_ROWS "")
foreach(name IN LISTS KEYQUILL_PROGRAM_FILES)
  string(APPEND KEYQUILL_HOME_FILE_ROWS "    {\"${name}\", owner::program},\n")
endforeach()
foreach(name IN LISTS KEYQUILL_USER_FILES)
  string(APPEND KEYQUILL_HOME_FILE_ROWS "    {\"${name}\", owner::user},\n")
endforeach()
configure_file(${KEYQUILL_SOURCE_DIR}/cmake/home_files.hpp.in ${KEYQUILL_GENERATED_DIR}/keyquill/home_files.hpp @ONLY)
