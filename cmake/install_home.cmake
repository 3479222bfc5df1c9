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

# man looks for pages beside the folders on PATH and in its own list, so until the line above is
# added "man keyquill" finds nothing. man-db also reads ~/.manpath, this user's own addition to
# that list: naming the pages' folder there makes the pages found whatever PATH holds.
find_program(KEYQUILL_MANPATH_PROGRAM manpath)
set(man_dir "${KEYQUILL_MAN_DIR}")
string(REGEX REPLACE "/+$" "" man_dir "${man_dir}")
if(KEYQUILL_MANPATH_PROGRAM AND "$ENV{DESTDIR}" STREQUAL "" AND NOT man_dir MATCHES "[ \t]")
  execute_process(COMMAND "${KEYQUILL_MANPATH_PROGRAM}" OUTPUT_VARIABLE searched ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE ":" ";" searched "${searched}")
  set(user_list "${home}/.manpath")
  set(line "MANDATORY_MANPATH ${man_dir}")
  set(listed "")
  if(EXISTS "${user_list}")
    file(READ "${user_list}" listed)
  endif()
  string(FIND "${listed}\n" "${line}\n" named)
  list(FIND searched "${man_dir}" found)
  if(found EQUAL -1 AND named EQUAL -1)
    # Appended, never rewritten: whatever the user keeps there stays.
    if(NOT listed STREQUAL "" AND NOT listed MATCHES "\n$")
      set(line "\n${line}")
    endif()
    file(APPEND "${user_list}" "${line}\n")
    message(STATUS "The manual pages are in ${man_dir}; ${user_list} now names that folder, so that "
      "\"man keyquill\" finds them")
  endif()
endif()

# zsh takes completions only from the folders on its fpath, which holds the prefix's
# share/zsh/site-functions for /usr/local but not for ~/.local: say how to add it.
find_program(KEYQUILL_ZSH_PROGRAM zsh)
if(KEYQUILL_ZSH_PROGRAM AND "$ENV{DESTDIR}" STREQUAL "" AND EXISTS "${KEYQUILL_ZSH_DIR}")
  execute_process(COMMAND "${KEYQUILL_ZSH_PROGRAM}" -fc "print -rl -- \$fpath" OUTPUT_VARIABLE searched
    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" searched "${searched}")
  list(FIND searched "${KEYQUILL_ZSH_DIR}" found)
  if(found EQUAL -1)
    message(STATUS "For Tab completion in zsh, add this line to ~/.zshrc before compinit:\n"
      "    fpath=(${KEYQUILL_ZSH_DIR} $fpath)")
  endif()
endif()
