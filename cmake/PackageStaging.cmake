# Run by CPack on the staged files, before each package is made from them
# (CPACK_PRE_BUILD_SCRIPTS). It works on whatever the install rules put there,
# so a program or man page added later needs nothing here.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian wants man pages and the changelog compressed at the highest level,
  # with no name or time inside the gzip header, so the bytes are reproducible.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  file(GLOB_RECURSE compress LIST_DIRECTORIES false
       "${stage}/usr/share/man/*" "${stage}/usr/share/doc/*/changelog")
  foreach(file IN LISTS compress)
    if(NOT file MATCHES "\\.gz$")
      execute_process(COMMAND "${GZIP_PROGRAM}" -9 -n -f "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
  # CPACK_STRIP_FILES has stripped the symbols; the compiler's notes go too,
  # as Debian's own packages do.
  find_program(STRIP_PROGRAM strip REQUIRED)
  file(GLOB programs LIST_DIRECTORIES false "${stage}/usr/bin/*" "${stage}/usr/libexec/brindlewick/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${STRIP_PROGRAM}" --remove-section=.comment --remove-section=.note "${program}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  # The zip is one folder: the programs and the README side by side, to be
  # run from where they are unpacked. Man pages have no reader on Windows.
  file(GLOB_RECURSE programs LIST_DIRECTORIES false "${stage}/*.exe")
  foreach(program IN LISTS programs)
    get_filename_component(name "${program}" NAME)
    if(NOT program STREQUAL "${stage}/${name}")
      file(RENAME "${program}" "${stage}/${name}")
    endif()
  endforeach()
  file(GLOB leftovers LIST_DIRECTORIES true "${stage}/*")
  foreach(entry IN LISTS leftovers)
    if(IS_DIRECTORY "${entry}")
      file(REMOVE_RECURSE "${entry}")
    endif()
  endforeach()
endif()
