# Lays out $HOME/keyQuill from the installation image. The program's own files are refreshed on
# every install; the user's settings, own text, speed history and block log are written only when
# missing, so an upgrade never loses what the user has. Which file is whose comes from
# cmake/home_files.txt (read at configure time into KEYQUILL_PROGRAM_FILES and
# KEYQUILL_USER_FILES), the list keyquill-coach setup is built from too.

set(home "$ENV{HOME}")
if(home STREQUAL "")
  message(FATAL_ERROR "HOME is not set: cannot tell where keyQuill belongs")
endif()
set(target "$ENV{DESTDIR}${home}/keyQuill")

foreach(name IN LISTS KEYQUILL_PROGRAM_FILES KEYQUILL_USER_FILES)
  get_filename_component(folder "${target}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
endforeach()
# The marker file goes in last: keyquill takes a folder that holds it for a whole installation,
# so an install cut short must not leave it behind.
set(program_files "${KEYQUILL_PROGRAM_FILES}")
list(REMOVE_ITEM program_files files)
foreach(name IN LISTS program_files)
  message(STATUS "Installing: ${target}/${name}")
  file(COPY_FILE "${KEYQUILL_IMAGE_DIR}/${name}" "${target}/${name}")
endforeach()
foreach(name IN LISTS KEYQUILL_USER_FILES)
  if(EXISTS "${target}/${name}" OR IS_SYMLINK "${target}/${name}")
    message(STATUS "Keeping: ${target}/${name}")
  else()
    message(STATUS "Installing: ${target}/${name}")
    file(COPY_FILE "${KEYQUILL_IMAGE_DIR}/${name}" "${target}/${name}")
  endif()
endforeach()
message(STATUS "Installing: ${target}/files")
file(COPY_FILE "${KEYQUILL_IMAGE_DIR}/files" "${target}/files")

# A default install puts keyquill in ~/.local/bin, which many shells leave off PATH: then every
# "keyquill ..." the manual shows would fail with "command not found", so say how to mend it.
set(bin_dir "${KEYQUILL_BIN_DIR}")
string(REPLACE ":" ";" path_dirs "$ENV{PATH}")
set(on_path FALSE)
foreach(dir IN LISTS path_dirs)
  string(REGEX REPLACE "/+$" "" dir "${dir}")
  if(dir STREQUAL bin_dir)
    set(on_path TRUE)
  endif()
endforeach()
if(NOT on_path AND "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "keyquill is installed in ${bin_dir}, which is not on your PATH. Add this line "
    "to ~/.profile (or ~/.bashrc), then open a new shell:\n"
    "    export PATH=\"${bin_dir}:\$PATH\"")
endif()
