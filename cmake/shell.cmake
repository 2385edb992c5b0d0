# The desktop window: GTK 3 + WebKitGTK 4.1, with the interface compiled in.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)

file(GLOB_RECURSE SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shell/*.cpp)
if(SHELL_SOURCES)
  add_library(quillnest_shell STATIC ${SHELL_SOURCES})
  target_link_libraries(quillnest_shell PUBLIC quillnest_core PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::BROTLI)
  add_executable(quillnest ${PROJECT_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(quillnest PRIVATE quillnest_shell)
endif()
