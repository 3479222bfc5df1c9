# Lays out $HOME/keyQuill from the installation image. The program's own files are refreshed on
# every install; the user's settings, own text and speed history are written only when missing,
# so an upgrade never loses what the user has.
set(home "$ENV{HOME}")
if(home STREQUAL "")
  message(FATAL_ERROR "HOME is not set: cannot tell where keyQuill belongs")
endif()
set(target "$ENV{DESTDIR}${home}/keyQuill")

set(shipped files help.md Readme.txt LICENSE.md vemlorlessons.txt)
set(users keyquill.conf my_own.txt speed/user_speed.info)

file(MAKE_DIRECTORY "${target}/speed")
foreach(name IN LISTS shipped)
  message(STATUS "Installing: ${target}/${name}")
  file(COPY_FILE "${KEYQUILL_IMAGE_DIR}/${name}" "${target}/${name}")
endforeach()
foreach(name IN LISTS users)
  if(EXISTS "${target}/${name}" OR IS_SYMLINK "${target}/${name}")
    message(STATUS "Keeping: ${target}/${name}")
  else()
    message(STATUS "Installing: ${target}/${name}")
    file(COPY_FILE "${KEYQUILL_IMAGE_DIR}/${name}" "${target}/${name}")
  endif()
endforeach()
