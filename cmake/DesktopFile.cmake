# Writes the desktop file at install time (included by the install script):
# DESKTOP_IN to DESKTOP_OUT with Exec naming the program under the prefix the
# install was given. A prefix with blanks or shell characters is quoted as
# the desktop entry format asks, so the launcher runs that one path.
set(exec "${CMAKE_INSTALL_PREFIX}/${APP_BINDIR}/ostrakon")
# A line break ends the key; a percent sign would have to be written "%%",
# which GLib does not undo before it looks for the program, so it would drop
# the entry.
if(exec MATCHES "[\r\n%]")
  message(FATAL_ERROR "the install prefix cannot hold a line break or a percent sign: "
                      "${CMAKE_INSTALL_PREFIX}")
endif()
if(exec MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
  # Inside the quotes ", `, $ and \ take a backslash, and the string value's
  # own escaping doubles every backslash.
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\\\"" exec "${exec}")
  string(REPLACE "`" "\\\\`" exec "${exec}")
  string(REPLACE "$" "\\\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(APP_EXEC "${exec}")
# The class part of the window's WM_CLASS, by which docks tie the window to
# this file: GTK 3 makes it from the program's name with its first letter
# upper-cased.
set(APP_WM_CLASS Ostrakon)
configure_file("${DESKTOP_IN}" "${DESKTOP_OUT}" @ONLY)
