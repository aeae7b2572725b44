# serve uses cpp-httplib (libcpp-httplib-dev), built as a shared library on Debian.
pkg_check_modules(PATCHTOOL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(patchtool PRIVATE PkgConfig::PATCHTOOL_HTTPLIB)
