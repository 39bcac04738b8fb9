# What an install wrote, for its uninstall (cmake -DMODE=… -DRECORD=… -P).
#   MODE=record: MANIFEST is cmake's install_manifest.txt, whose paths leave
#     DESTDIR out; RECORD gets each with $ENV{DESTDIR} before it, so a staged
#     install is never taken for the one under the prefix itself.
#   MODE=remove: removes every file RECORD names, then RECORD, so a second run
#     reports that nothing is recorded. Folders stay: share/applications and
#     the icon theme are shared with other programs.
if(MODE STREQUAL "record")
  file(STRINGS "${MANIFEST}" files)
  list(TRANSFORM files PREPEND "$ENV{DESTDIR}")
  list(JOIN files "\n" text)
  file(WRITE "${RECORD}" "${text}\n")
elseif(MODE STREQUAL "remove")
  if(NOT EXISTS "${RECORD}")
    message(FATAL_ERROR "no install recorded in ${RECORD}: nothing to remove")
  endif()
  file(STRINGS "${RECORD}" files)
  foreach(file IN LISTS files)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(STATUS "Removing ${file}")
      file(REMOVE "${file}")
    endif()
  endforeach()
  file(REMOVE "${RECORD}")
else()
  message(FATAL_ERROR "MODE must be record or remove")
endif()
