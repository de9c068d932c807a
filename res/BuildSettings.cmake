# Build settings: the one place where the program's self-description is set.
# The version resource (Windows) and the built-in version block (POSIX) are
# both made from these values, and so are the packages' names, maintainer and
# home page (cmake/Packaging.cmake).
set(BRINDLEWICK_PRODUCT_NAME "Brindlewick Lite" CACHE STRING "Product name shown by -ver")
set(BRINDLEWICK_FILE_VERSION "1, 0, 2, 0" CACHE STRING "File version, comma-separated")
set(BRINDLEWICK_PRODUCT_VERSION "1, 0, 2, 0" CACHE STRING "Product version, comma-separated")
set(BRINDLEWICK_COPYRIGHT "Copyright (C) 2026 The Brindlewick developers" CACHE STRING "Copyright line")
set(BRINDLEWICK_WEB_ADDRESS "https://brindlewick.example/" CACHE STRING "The project's web address")
set(BRINDLEWICK_MAINTAINER "The Brindlewick developers <maintainers@brindlewick.example>"
    CACHE STRING "Who answers for the packages: name <address>")
