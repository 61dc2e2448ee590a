# Every program: installed into bin/ with its man page; on Windows each .exe gets a version
# resource and an application manifest. Programs whose target is not built are left out.
set(QUORVEL_PRODUCT_NAME "Quorvel RW Ostrel flasher")

# name|description (the version resource's FileDescription and the man page's one-liner): the
# table's programs with an executable, then the emulator, which is no program of the table.
set(QUORVEL_PROGRAMS "")
foreach(id IN LISTS QUORVEL_TOOL_IDS)
  if(NOT QUORVEL_TOOL_${id}_NAME STREQUAL "")
    list(APPEND QUORVEL_PROGRAMS "${QUORVEL_TOOL_${id}_NAME}|${QUORVEL_TOOL_${id}_PURPOSE}")
  endif()
endforeach()
list(APPEND QUORVEL_PROGRAMS "quorvel_rw_emulator|emulate the Quorvel RW device on pseudo-terminals")

# The program list of the Windows README.txt (cmake/packaging.cmake makes the file).
quorvel_readme_programs(QUORVEL_README_PROGRAMS)
# configure_file's NEWLINE_STYLE CRLF converts the template's lines, not what is put into them.
string(REPLACE "\n" "\r\n" QUORVEL_README_PROGRAMS "${QUORVEL_README_PROGRAMS}")

# The man pages' date: the build's (SOURCE_DATE_EPOCH when set, for reproducible packages).
string(TIMESTAMP QUORVEL_MAN_DATE "%Y-%m-%d" UTC)

# Every man page's SEE ALSO names every other program, the sample ROM maker included.
set(QUORVEL_SAMPLE_ROM_MAKER quorvel-rw-sample-rom)
set(QUORVEL_ALL_PAGES "")
foreach(entry IN LISTS QUORVEL_PROGRAMS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 program)
  list(APPEND QUORVEL_ALL_PAGES ${program})
endforeach()
list(APPEND QUORVEL_ALL_PAGES ${QUORVEL_SAMPLE_ROM_MAKER})
# The SEE ALSO lines of program's page: every page but its own.
function(quorvel_see_also program out)
  set(others ${QUORVEL_ALL_PAGES})
  list(REMOVE_ITEM others ${program})
  list(TRANSFORM others REPLACE "-" "\\\\-")
  list(TRANSFORM others PREPEND ".BR ")
  list(TRANSFORM others APPEND " (1)")
  list(JOIN others ",\n" lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

set(QUORVEL_INSTALLED_PROGRAMS "")
foreach(entry IN LISTS QUORVEL_PROGRAMS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 program)
  list(GET fields 1 description)
  if(NOT TARGET ${program})
    continue()
  endif()
  list(APPEND QUORVEL_INSTALLED_PROGRAMS ${program})

  if(WIN32)
    set(QUORVEL_RC_DESCRIPTION "${description}")
    set(QUORVEL_RC_NAME "${program}")
    set(QUORVEL_RC_MANIFEST "${PROJECT_SOURCE_DIR}/packaging/windows/asinvoker.manifest")
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in
                   ${PROJECT_BINARY_DIR}/resources/${program}.rc @ONLY)
    target_sources(${program} PRIVATE ${PROJECT_BINARY_DIR}/resources/${program}.rc)
    # The resource compiler reads the manifest; a change to it rebuilds the resource.
    set_source_files_properties(${PROJECT_BINARY_DIR}/resources/${program}.rc TARGET_DIRECTORY ${program} PROPERTIES
                                OBJECT_DEPENDS ${QUORVEL_RC_MANIFEST})
    # The zip holds the programs at its top level, next to README.txt and LICENSE.
    install(TARGETS ${program} RUNTIME DESTINATION .)
    continue()
  endif()

  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Man pages take the version at build time and are installed compressed, as Debian wants. A
  # program of the table gets its head, options and exit codes from it; its page's body is
  # written by hand.
  set(page_in ${PROJECT_SOURCE_DIR}/man/${program}.1.in)
  if(NOT EXISTS ${page_in})
    message(FATAL_ERROR "no man page ${page_in} for ${program}")
  endif()
  set(QUORVEL_MAN_DESCRIPTION "${description}")
  foreach(id IN LISTS QUORVEL_TOOL_IDS)
    if(QUORVEL_TOOL_${id}_NAME STREQUAL program)
      quorvel_man_parts(${id} ${QUORVEL_MAN_DATE})
    endif()
  endforeach()
  if(program STREQUAL QUORVEL_TOOL_COMMAND_NAME)
    quorvel_man_commands(QUORVEL_MAN_COMMANDS QUORVEL_MAN_COMMAND_OPTIONS)
  endif()
  quorvel_see_also(${program} QUORVEL_MAN_SEE_ALSO)
  configure_file(${page_in} ${PROJECT_BINARY_DIR}/man/${program}.1 @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${program}.1.gz
                     COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/man/${program}.1
                     DEPENDS ${PROJECT_BINARY_DIR}/man/${program}.1
                     COMMENT "Compressing the man page of ${program}")
  list(APPEND QUORVEL_MAN_PAGES ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
if(QUORVEL_MAN_PAGES)
  add_custom_target(man_pages ALL DEPENDS ${QUORVEL_MAN_PAGES})
endif()

# The sample ROM maker the man pages' examples use, with its own page.
if(NOT WIN32)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/make_sample_rom.py DESTINATION ${CMAKE_INSTALL_BINDIR}
          RENAME ${QUORVEL_SAMPLE_ROM_MAKER})
  set(program ${QUORVEL_SAMPLE_ROM_MAKER})
  set(QUORVEL_MAN_DESCRIPTION "make sample Game Boy and Game Boy Advance ROM images")
  quorvel_see_also(${program} QUORVEL_MAN_SEE_ALSO)
  configure_file(${PROJECT_SOURCE_DIR}/man/${program}.1.in ${PROJECT_BINARY_DIR}/man/${program}.1 @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${program}.1.gz
                     COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/man/${program}.1
                     DEPENDS ${PROJECT_BINARY_DIR}/man/${program}.1
                     COMMENT "Compressing the man page of ${program}")
  add_custom_target(sample_rom_man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The list the package checks hold the packages against.
list(JOIN QUORVEL_INSTALLED_PROGRAMS "\n" programs_text)
file(WRITE ${PROJECT_BINARY_DIR}/installed-programs.txt "${programs_text}\n")
