# Documents and packages: a .deb on Linux, a .zip and an installer on Windows (cpack in the build
# folder).
set(QUORVEL_PACKAGE_NAME quorvel-rw)
set(CPACK_PACKAGE_NAME ${QUORVEL_PACKAGE_NAME})
set(QUORVEL_MAINTAINER "Vantorix <vantorix@quorvel-rw.example.org>")
# Before the installer's include is configured: it names the vendor's registry key.
set(CPACK_PACKAGE_VENDOR "Vantorix")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
  # README.txt: the user's guide to the programs on Windows (the developer README stays in the
  # source tree), with Windows line ends, readable in Notepad.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/LICENSE.txt CONTENT "${license}" @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION . RENAME LICENSE)
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_SYSTEM_NAME win64)

  # The installer (Debian's nsis builds it): the zip's files into Program Files, that folder on
  # PATH, a Start-menu entry and the uninstaller. The key stays the same from version to
  # version, so that a new one replaces the old.
  set(QUORVEL_WINDOWS_NAME "Quorvel RW")
  # What the Start-menu entry opens, the window: a file of the install folder, then its arguments.
  set(QUORVEL_START_MENU_COMMAND quorvel-rw.exe ui)
  list(POP_FRONT QUORVEL_START_MENU_COMMAND QUORVEL_START_MENU_TARGET)
  list(JOIN QUORVEL_START_MENU_COMMAND " " QUORVEL_START_MENU_PARAMETERS)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsh.in
                 ${PROJECT_BINARY_DIR}/packaging/installer.nsh @ONLY)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY "${QUORVEL_WINDOWS_NAME}")
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${QUORVEL_WINDOWS_NAME}")
  set(CPACK_NSIS_PACKAGE_NAME "${QUORVEL_WINDOWS_NAME}")
  set(CPACK_NSIS_DISPLAY_NAME "${QUORVEL_WINDOWS_NAME} ${PROJECT_VERSION}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  # The programs are 64-bit, and so is the installer: it runs where they do, and Wine needs no
  # 32-bit part to test it.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode\n!include '${PROJECT_BINARY_DIR}/packaging/installer.nsh'")
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro QUORVEL_INSTALL")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro QUORVEL_UNINSTALL")
  set(CPACK_NSIS_CREATE_ICONS_EXTRA "!insertmacro QUORVEL_CREATE_START_MENU")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA "!insertmacro QUORVEL_DELETE_START_MENU")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_CONTACT "${QUORVEL_MAINTAINER}")
  set(CPACK_NSIS_INSTALLED_ICON_NAME quorvel-rw.exe)
  # NSIS shows the license as it is: the copy with Windows line ends.
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt)
else()
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${QUORVEL_PACKAGE_NAME})
  install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${docdir})
  # Debian's own forms of the two: the copyright file and a compressed changelog.
  configure_file(packaging/debian/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
  configure_file(packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
                     COMMAND gzip -9nf -k ${PROJECT_BINARY_DIR}/packaging/changelog
                     DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog)
  add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${docdir})
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_CONTACT "${QUORVEL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write, erase and inspect Game Boy flash carts over USB serial")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# quorvel-rw-sample-rom is a Python script.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description under the summary; CPack indents it and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Console programs for the Ostrel Game Boy flash cart in the Quorvel RW USB
cartridge reader/writer, which the computer sees as a serial port: a ROM
writer that checks the cart can take the ROM and verifies what it wrote, a
chip eraser, programs that read the cart into a file and compare it with
one, and a report of the inserted Game Boy or Game Boy Advance cartridge.

A device emulator on pseudo-terminals is included, so that every program can
be tried without the device.")

include(CPack)
