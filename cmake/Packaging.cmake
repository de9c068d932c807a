# The packages, made with CPack from the install rules: on Linux a Debian
# package (cpack -G DEB), from the Windows build a zip of the programs
# (cpack -G ZIP). Names, version, maintainer and home page come from the build
# settings (res/BuildSettings.cmake), so a package's name carries the version
# that -ver shows.
include(GNUInstallDirs)

# -ver shows the file version with ", " turned into "."; so does the name.
string(REPLACE ", " "." BRINDLEWICK_PACKAGE_VERSION "${BRINDLEWICK_FILE_VERSION}")

set(CPACK_PACKAGE_NAME brindlewick)
set(CPACK_PACKAGE_VERSION "${BRINDLEWICK_PACKAGE_VERSION}")
string(REGEX REPLACE " *<.*$" "" CPACK_PACKAGE_VENDOR "${BRINDLEWICK_MAINTAINER}")
set(CPACK_PACKAGE_CONTACT "${BRINDLEWICK_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${BRINDLEWICK_WEB_ADDRESS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list Internet Explorer URL cache index files")
set(CPACK_PACKAGE_DESCRIPTION [=[
Brindlewick lists what a Windows user's Internet Explorer URL cache holds:
the entries of the cache, cookie and history stores, each kept in an
index.dat file ("Client UrlCache MMF"). It is meant for forensic examiners
and incident responders reading a Windows profile from a mounted disk.

Two programs: brindlewick lists a profile's stores; brindlewick-export
writes every record of the index files it is given, with every field and
time, as CSV, JSON lines or a body file.

The index files are only read, never written. A damaged file is the normal
case: every read is checked against the end of the file, and a damaged
record is reported and skipped.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# Staged files are put in the form each package wants (cmake/PackageStaging.cmake).
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageStaging.cmake")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "__pycache__")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "brindlewick-${BRINDLEWICK_PACKAGE_VERSION}-win32")
  # Windows users read a plain text file with CR LF line ends.
  configure_file(${PROJECT_SOURCE_DIR}/doc/README-windows.txt.in
                 ${CMAKE_CURRENT_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/README.txt DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRINDLEWICK_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRINDLEWICK_WEB_ADDRESS}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  set(_brindlewick_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/brindlewick)
  string(REGEX REPLACE "^Copyright *(\\([Cc]\\))? *" "" BRINDLEWICK_COPYRIGHT_HOLDERS "${BRINDLEWICK_COPYRIGHT}")
  # The changelog's date; SOURCE_DATE_EPOCH fixes it for a reproducible package.
  string(TIMESTAMP BRINDLEWICK_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/doc/copyright.in
                 ${CMAKE_CURRENT_BINARY_DIR}/package/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.in
                 ${CMAKE_CURRENT_BINARY_DIR}/package/changelog @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/copyright
                ${CMAKE_CURRENT_BINARY_DIR}/package/changelog
          DESTINATION ${_brindlewick_docdir})
endif()

include(CPack)
