# A Windows program's resources (res/Brindlewick.rc, res/BrindlewickExport.rc) as an object library,
# to be linked straight into each executable: a static library would drop
# the resource object at link time, since nothing refers to it by name.

# The four numbers of a version text such as "1, 0, 2, 0", comma-separated
# as FILEVERSION wants them; missing numbers count as 0.
function(brindlewick_version_numbers text out)
  string(REGEX MATCHALL "[0-9]+" numbers "${text}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(SUBLIST numbers 0 4 numbers)
  string(REPLACE ";" "," numbers "${numbers}")
  set(${out} "${numbers}" PARENT_SCOPE)
endfunction()

# brindlewick_add_resources(TARGET SETTINGS_DIR FILE_VERSION PRODUCT_VERSION [SCRIPT]):
# SETTINGS_DIR holds the BuildSettings.h configured for this set of settings;
# SCRIPT is the program's resource script in res/ (the listing's by default).
function(brindlewick_add_resources target settings_dir file_version product_version)
  set(script ${PROJECT_SOURCE_DIR}/res/Brindlewick.rc)
  if(ARGC GREATER 4)
    set(script ${PROJECT_SOURCE_DIR}/res/${ARGV4})
  endif()
  add_library(${target} OBJECT ${script})
  target_include_directories(${target} PRIVATE ${settings_dir} ${PROJECT_SOURCE_DIR}/res)
  brindlewick_version_numbers("${file_version}" file_numbers)
  brindlewick_version_numbers("${product_version}" product_numbers)
  target_compile_definitions(${target} PRIVATE
    BRINDLEWICK_FILE_VERSION_NUMBERS=${file_numbers}
    BRINDLEWICK_PRODUCT_VERSION_NUMBERS=${product_numbers})
  set_source_files_properties(${script} TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/res/ProgramResources.rc;${PROJECT_SOURCE_DIR}/res/StringTable.def;${settings_dir}/BuildSettings.h")
endfunction()
