# Run by `cmake --install` (and CPack) after the tools are installed: writes
# a man page, share/man/man1/NAME.1, for every program this run installed
# into bin/, made from the program's --help, so that the page says what the
# program says. Set before including: QVNT_MAN_VERSION, QVNT_MAN_DIR (the man
# folder relative to the prefix).
#
# The page holds the help text as it is (no reflowing), under the NAME line
# that `man -k` and whatis read: the program's name and the first sentence of
# its description.
set(qvnt_destdir "$ENV{DESTDIR}")
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  get_filename_component(folder "${installed}" DIRECTORY)
  get_filename_component(folder_name "${folder}" NAME)
  if(NOT folder_name STREQUAL "bin")
    continue()
  endif()
  set(program "${installed}")
  if(NOT EXISTS "${program}")
    set(program "${qvnt_destdir}${installed}")
  endif()
  get_filename_component(name "${program}" NAME_WE)
  # The help names the default log folder of whoever runs it: the page names
  # it as the user's own.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_DATA_HOME HOME=~ "${program}" --help
    OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --help failed (${result}): no man page for it")
  endif()

  # The description: the first paragraph after the usage lines.
  string(REGEX MATCH "\n\n([^\n]+)" first_line "${help}")
  string(REGEX REPLACE "^\n\n" "" first_line "${first_line}")
  string(REGEX REPLACE "\\. .*|\\.$" "" summary "${first_line}")
  string(SUBSTRING "${summary}" 0 1 initial)
  string(TOLOWER "${initial}" initial)
  string(SUBSTRING "${summary}" 1 -1 rest)
  set(summary "${initial}${rest}")

  # roff: a backslash is written \e; a line starting with . or ' is escaped.
  string(REPLACE "\\" "\\e" body "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" body "${body}")
  string(REPLACE "-" "\\-" body "${body}")
  string(REPLACE "-" "\\-" summary "${summary}")
  string(TOUPPER "${name}" title)

  set(page ".TH ${title} 1 \"\" \"QVNetTrans ${QVNT_MAN_VERSION}\" \"User Commands\"\n")
  string(APPEND page ".SH NAME\n${name} \\- ${summary}\n")
  string(APPEND page ".SH DESCRIPTION\nThe text of \\fB${name} \\-\\-help\\fR:\n.PP\n.nf\n${body}.fi\n")
  string(APPEND page ".SH SEE ALSO\nThe README of QVNetTrans.\n")

  set(man_file "${qvnt_destdir}${CMAKE_INSTALL_PREFIX}/${QVNT_MAN_DIR}/man1/${name}.1")
  if(IS_ABSOLUTE "${QVNT_MAN_DIR}")
    set(man_file "${qvnt_destdir}${QVNT_MAN_DIR}/man1/${name}.1")
  endif()
  message(STATUS "Installing: ${man_file}")
  file(WRITE "${man_file}" "${page}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${man_file}")
endforeach()
