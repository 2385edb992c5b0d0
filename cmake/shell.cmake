# The desktop window: GTK 3 + WebKitGTK 4.1, with the interface compiled in.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
find_program(NPM_EXECUTABLE npm REQUIRED)

set(SHELL_DIR ${PROJECT_SOURCE_DIR}/src/shell)
set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)

file(GLOB_RECURSE SHELL_SOURCES CONFIGURE_DEPENDS ${SHELL_DIR}/*.cpp)
list(FILTER SHELL_SOURCES EXCLUDE REGEX "/src/shell/tools/")
add_library(quillnest_shell STATIC ${SHELL_SOURCES})
target_link_libraries(quillnest_shell PUBLIC quillnest_core PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::BROTLI)

# Build-time tools.
add_executable(quillnest_embed_assets ${SHELL_DIR}/tools/embed_assets.cpp)
target_link_libraries(quillnest_embed_assets PRIVATE PkgConfig::BROTLIENC)

# The interface: type check and Vite build into the build folder (ui/dist is
# left alone so several build folders never race), then every output file is
# Brotli-compressed into a generated source.
if(NOT EXISTS ${UI_DIR}/node_modules/.package-lock.json)
  message(WARNING "ui/node_modules is missing: run 'npm ci' in ui/ (scripts/setup does) before building")
endif()
file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS
  ${UI_DIR}/src/*.ts ${UI_DIR}/src/*.tsx ${UI_DIR}/src/*.css ${UI_DIR}/public/*)
list(FILTER UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
add_custom_command(
  OUTPUT ${UI_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E env --unset=NODE_ENV
          ${NPM_EXECUTABLE} --prefix ${UI_DIR} run --silent build -- --outDir ${UI_DIST} --emptyOutDir
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS ${UI_INPUTS} ${UI_DIR}/index.html ${UI_DIR}/package-lock.json ${UI_DIR}/vite.config.ts
          ${UI_DIR}/tsconfig.json
  COMMENT "Building the interface (Vite)"
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND quillnest_embed_assets ${UI_DIST} ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp
  DEPENDS quillnest_embed_assets ${UI_DIST}/index.html
  COMMENT "Embedding the interface"
  VERBATIM)
add_library(quillnest_ui_assets OBJECT ${CMAKE_BINARY_DIR}/generated/ui_assets.cpp)
target_link_libraries(quillnest_ui_assets PUBLIC quillnest_shell)

# The start-up sits in app/ (above every subsystem) but needs the window.
add_executable(quillnest ${PROJECT_SOURCE_DIR}/src/main.cpp ${PROJECT_SOURCE_DIR}/src/app/run.cpp)
target_link_libraries(quillnest PRIVATE quillnest_ui_assets quillnest_shell)

if(QUILLNEST_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  enable_testing()
  file(GLOB_RECURSE SHELL_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/shell/*.cpp)
  if(SHELL_TEST_SOURCES)
    add_executable(test_shell ${SHELL_TEST_SOURCES})
    target_link_libraries(test_shell PRIVATE quillnest_ui_assets quillnest_shell PkgConfig::BROTLIENC GTest::gtest GTest::gtest_main
                                             GTest::gmock)
    target_include_directories(test_shell PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(test_shell PRIVATE QUILLNEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(QUILLNEST_TEST_EACH_CASE)
      gtest_discover_tests(test_shell DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
    else()
      add_test(NAME shell COMMAND test_shell)
      set_tests_properties(shell PROPERTIES LABELS unit TIMEOUT 1800 COST 50)
    endif()
  endif()
endif()

# The interface's command bindings, written from the backend's command table.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/app/dispatcher.hpp LIB_HAS_SPECS REGEX "command_specs")
if(LIB_HAS_SPECS)
  add_executable(gen_bindings ${SHELL_DIR}/tools/gen_bindings.cpp)
  target_link_libraries(gen_bindings PRIVATE quillnest_core)
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/app/dispatcher.hpp LIB_HAS_RECORDS REGEX "record_specs")
  if(LIB_HAS_RECORDS)
    target_compile_definitions(gen_bindings PRIVATE QUILLNEST_HAVE_RECORD_SPECS)
  endif()
  add_custom_target(bindings
    COMMAND gen_bindings ${UI_DIR}/src/generated/commands.ts
    COMMENT "Writing ui/src/generated/commands.ts"
    VERBATIM)
  if(QUILLNEST_TESTS)
    add_test(NAME bindings_up_to_date COMMAND gen_bindings --check ${UI_DIR}/src/generated/commands.ts)
    set_tests_properties(bindings_up_to_date PROPERTIES LABELS unit)
  endif()
else()
  message(STATUS "quillnest: app::command_specs() is not declared yet; the bindings generator is not built")
endif()

if(QUILLNEST_TESTS)
  # The interface's own suite (Vitest), on as many workers as ctest keeps
  # cores for it beside the other suites: half of those this build may use,
  # at most four.
  execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE)
  math(EXPR ui_workers "${cores} / 2")
  if(ui_workers LESS 1)
    set(ui_workers 1)
  elseif(ui_workers GREATER 4)
    set(ui_workers 4)
  endif()
  add_test(NAME ui_vitest
           COMMAND ${NPM_EXECUTABLE} --prefix ${UI_DIR} run --silent test -- --maxWorkers=${ui_workers} --minWorkers=1)
  set_tests_properties(ui_vitest PROPERTIES LABELS unit PROCESSORS ${ui_workers} TIMEOUT 2400 COST 200)
endif()
