# Small helpers that every package's CMakeLists.txt uses.
#
#   zuvi_library(<name> SOURCES a.cpp b.cpp DEPS zuvi::base fmt::fmt)
#     a static library zuvi_<name> with the alias zuvi::<name>; includes are rooted at the repository.
#   zuvi_headers(<name> HEADERS a.h b.h DEPS zuvi::base)
#     headers without sources of their own (test helpers): an interface library zuvi_<name> with
#     the alias zuvi::<name>, which the targets including them link so that their dependencies
#     are declared (scripts/check-layering compares includes with these declarations).
#   zuvi_test(<name> SOURCES a_test.cpp DEPS zuvi::<name> [CASES_PER_SHARD n]
#             [ASAN_OPTIONS flag=value...])
#     a GoogleTest executable zuvi_<name>_test registered with CTest in shards of a few cases each
#     (-DZUVI_TEST_PER_PROCESS=ON: one entry and one process per case); ASAN_OPTIONS are added
#     after the AddressSanitizer options the run gives (a later flag wins) in sanitized trees.
#     Every such executable fails a case whose processes wrote a sanitizer report
#     (base/sanitizer_reports_test_util.h).
#   zuvi_executable(<name> SOURCES main.cpp DEPS ...)
#     a program placed in the build tree's bin/.
#   zuvi_bench(<name> SOURCES x_bench.cpp DEPS ...)
#     a Google Benchmark executable in bin/ (built, never run by CTest).
#   zuvi_fuzz_target(<name> SOURCES fuzz_x.cpp DEPS ...)
#     a libFuzzer executable zuvi_<name> in bin/, built only with -DZUVI_FUZZ=ON.

function(zuvi_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # In a batch, a file's own types look to GCC as if they came from a header.
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(ZUVI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # libstdc++ 12's stable_sort calls its own deprecated get_temporary_buffer, which clang reports
    # at each of our calls; GCC builds keep deprecations fatal.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${target} PRIVATE -Wno-error=deprecated-declarations)
    endif()
    # GCC 12 at -O2 reports its own flow analysis of inlined libstdc++ code (a std::expected or
    # std::optional moved out, a vector's insert) as uninitialised or out-of-bounds use, and an
    # unbraced if around a GoogleTest assertion as a dangling else; clang's build keeps the
    # tree's own warnings fatal, these stay warnings in a GCC build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized
        -Wno-error=array-bounds -Wno-error=restrict -Wno-error=dangling-else)
    endif()
  endif()
endfunction()

# Shared precompiled headers (-DZUVI_PCH=ON, clang only): the standard library, fmt, GoogleTest and
# the base headers nearly every unit includes (errors, contexts, clocks, files, JSON, text, logging,
# locks) take a large part of every batch's compile time. zuvi_pch_library (position-independent,
# for the libraries) and zuvi_pch_test (position-independent executable code, for the tests)
# compile them once; every library and test reuses the one that matches its code, whatever else it
# includes. A precompiled header must agree with its users on threads, so every unit is compiled
# with -pthread (which some packages' flags carry anyway). cmake/pch-compile builds the headers and
# the digest ccache shares their users' objects by: a change to one of these base headers compiles
# every unit again (a change to base/error.h alone nearly did before).
set(ZUVI_PCH_HEADERS
  <algorithm> <array> <atomic> <bitset> <charconv> <chrono> <cmath> <condition_variable> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <expected> <filesystem> <fstream> <functional> <limits>
  <list> <map> <memory> <mutex> <optional> <set> <shared_mutex> <source_location> <span> <sstream>
  <string> <string_view> <thread> <typeindex> <unordered_map> <unordered_set> <utility> <vector>
  <fmt/format.h>
  [["base/error.h"]] [["base/clock.h"]] [["base/context.h"]] [["base/io.h"]] [["base/fs.h"]]
  [["base/json.h"]] [["base/text.h"]] [["base/log.h"]] [["base/sync.h"]])
# Groups: the headers that most units of one part of the tree parse on top of the shared ones (the
# desktop's toolkit, its headless window and the service's local interface; the engine's core,
# facade, neighbours, history, store and plugin connections). A directory that sets ZUVI_PCH_GROUP
# (its subdirectories inherit it) has its libraries and tests reuse zuvi_pch_<group>_library and
# zuvi_pch_<group>_test instead; a change to one of a group's headers compiles that part of the
# tree again, and a file-local name of a unit there must not meet one of those headers' names.
set(ZUVI_PCH_GROUPS desktop engine)
set(ZUVI_PCH_GROUP_desktop
  [["app/desktop/internal/desktopkit/kit.h"]] [["internal/localapi/localapi.h"]]
  [["gui/headless_host.h"]])
set(ZUVI_PCH_GROUP_engine
  [["engine/core.h"]] [["engine/engine.h"]] [["engine/neighbours.h"]]
  [["engine/history/history.h"]] [["engine/history/history_gate.h"]]
  [["engine/history/history_items.h"]] [["engine/content/content_reader.h"]]
  [["internal/identity/identity.h"]] [["internal/store/store.h"]] [["plugin/rpc/peer_transport.h"]])

# zuvi_pch_target(<target> <kind> headers...): one shared precompiled header of a kind.
function(zuvi_pch_target target kind)
  add_library(${target} OBJECT ${pch_source})
  target_link_libraries(${target} PRIVATE fmt::fmt)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    CXX_COMPILER_LAUNCHER "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pch-compile;${PROJECT_SOURCE_DIR};${PROJECT_BINARY_DIR}")
  zuvi_warnings(${target})
  if(kind STREQUAL "test")
    # The tests' code is linked into executables: -fPIE, as CMake compiles executables' sources.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIE)
    if(ZUVI_BUILD_TESTS)
      target_link_libraries(${target} PRIVATE GTest::gtest)
      list(APPEND ARGN <gtest/gtest.h>)
    endif()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
endfunction()

if(ZUVI_PCH)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)
  # The driver finds the header's .pch beside it; a plain -include is a path ccache makes relative
  # to its base_dir, so checkouts share the users' objects (clang's default passes it through
  # -Xclang, which ccache leaves absolute).
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
  set(pch_source ${CMAKE_BINARY_DIR}/zuvi_pch.cpp)
  file(CONFIGURE OUTPUT ${pch_source} CONTENT "// Compiled only for the shared precompiled headers.\n")
  foreach(kind library test)
    zuvi_pch_target(zuvi_pch_${kind} ${kind} ${ZUVI_PCH_HEADERS})
    foreach(group IN LISTS ZUVI_PCH_GROUPS)
      zuvi_pch_target(zuvi_pch_${group}_${kind} ${kind} ${ZUVI_PCH_HEADERS} ${ZUVI_PCH_GROUP_${group}})
    endforeach()
  endforeach()
endif()

function(zuvi_shared_pch target kind)
  if(ZUVI_PCH)
    if(ZUVI_PCH_GROUP)
      target_precompile_headers(${target} REUSE_FROM zuvi_pch_${ZUVI_PCH_GROUP}_${kind})
    else()
      target_precompile_headers(${target} REUSE_FROM zuvi_pch_${kind})
    endif()
  endif()
endfunction()

# Files compiled on their own rather than in a batch: those that include Xlib (or SDL's
# window-manager header, which includes it), whose macros
# (Status, Bool, None, ...) would reach the files after them, and those listed in
# cmake/unity-skip.txt, whose file-local names meet another file's of the same target.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/unity-skip.txt ZUVI_UNITY_SKIP REGEX "^[^#]")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/unity-skip.txt)
function(zuvi_unity_skips)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(src IN LISTS ARGN)
    if(IS_ABSOLUTE ${src} OR NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      continue()  # generated sources
    endif()
    set(path ${dir}/${src})
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${src} xlib
      REGEX "#include [<\"](X11/|SDL_syswm\\.h|gui/sdl_wm_library\\.h|platform/clipboard/selection_transfer\\.h|platform/x11/[a-z_]*test_util\\.h|app/desktop/cmd/duvi-rererid/gui_role_test_util\\.h)")
    if(xlib OR path IN_LIST ZUVI_UNITY_SKIP)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Pixel loops that the sanitized tree compiles with optimisation, still instrumented: at -O0 under
# AddressSanitizer a dialog's backdrop blur and the shadows took most of each frame a window test
# draws. Listed in cmake/sanitized-optimized.txt; they leave the batches and the shared
# precompiled header, which is built without optimisation.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/sanitized-optimized.txt ZUVI_SANITIZED_OPTIMIZED
  REGEX "^[^#]")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/sanitized-optimized.txt)
function(zuvi_sanitized_optimized)
  if(NOT ZUVI_SANITIZE)
    return()
  endif()
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(src IN LISTS ARGN)
    if(NOT IS_ABSOLUTE ${src} AND "${dir}/${src}" IN_LIST ZUVI_SANITIZED_OPTIMIZED)
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-O2"
        SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

function(zuvi_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  zuvi_unity_skips(${ARG_SOURCES})
  zuvi_sanitized_optimized(${ARG_SOURCES})
  add_library(zuvi_${name} STATIC ${ARG_SOURCES})
  add_library(zuvi::${name} ALIAS zuvi_${name})
  target_include_directories(zuvi_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zuvi_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zuvi_warnings(zuvi_${name})
  zuvi_shared_pch(zuvi_${name} library)
endfunction()

function(zuvi_headers name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
  add_library(zuvi_${name} INTERFACE)
  add_library(zuvi::${name} ALIAS zuvi_${name})
  target_sources(zuvi_${name} INTERFACE
    FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${ARG_HEADERS})
  target_link_libraries(zuvi_${name} INTERFACE ${ARG_DEPS})
endfunction()

# Tests never reach the maker's feed on the network: the window's announcement reads go to a
# local port where nothing listens, and fail at once.
set(ZUVI_TEST_OFFLINE_ENV "ZUVI_ANNOUNCEMENTS_URL=http://127.0.0.1:9/announcements")

function(zuvi_test name)
  if(NOT ZUVI_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CASES_PER_SHARD" "SOURCES;DEPS;ASAN_OPTIONS" ${ARGN})
  zuvi_unity_skips(${ARG_SOURCES})
  add_executable(zuvi_${name}_test ${ARG_SOURCES})
  target_link_libraries(zuvi_${name}_test PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main
    zuvi_sanitizer_reports_test_util)
  if(ZUVI_FUZZ)
    target_link_libraries(zuvi_${name}_test PRIVATE ${ZUVI_FUZZER_NO_MAIN})
  endif()
  target_include_directories(zuvi_${name}_test PRIVATE ${PROJECT_SOURCE_DIR})
  zuvi_warnings(zuvi_${name}_test)
  zuvi_shared_pch(zuvi_${name}_test test)
  # ASan reads its flags from left to right, so these, appended, override the run's own.
  set(asan_env "")
  if(ZUVI_SANITIZE AND ARG_ASAN_OPTIONS)
    list(JOIN ARG_ASAN_OPTIONS ":" asan_options)
    set(asan_env "ASAN_OPTIONS=string_append::${asan_options}")
  endif()
  if(ZUVI_TEST_PER_PROCESS)
    set(env_props ENVIRONMENT "ZUVI_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${ZUVI_TEST_OFFLINE_ENV}"
        FIXTURES_REQUIRED peer_port)
    if(asan_env)
      list(APPEND env_props ENVIRONMENT_MODIFICATION "${asan_env}")
    endif()
    gtest_discover_tests(zuvi_${name}_test
      DISCOVERY_MODE PRE_TEST
      # Listing a sanitizer build's tests can take well over the default 5 s on a loaded machine.
      DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES ${env_props})
  else()
    if(NOT ARG_CASES_PER_SHARD)
      set(ARG_CASES_PER_SHARD ${ZUVI_TESTS_PER_SHARD})
    endif()
    zuvi_test_shards(zuvi_${name}_test ${ARG_CASES_PER_SHARD} "${asan_env}" ${ARG_SOURCES})
  endif()
endfunction()

# Registers a test executable as shards: CTest entries named <target>:<i>/<n>, each running every
# n-th case in one process through GoogleTest's own sharding. A sanitized executable spends up to
# two CPU-seconds starting and exiting (relocations, registering globals, the leak scan), which one
# process per case paid thousands of times. The shard count comes from the cases the sources
# declare, so it follows the tests without a build step; executables whose cases each start whole
# programs take fewer cases per shard (CASES_PER_SHARD) so that no shard runs for minutes.
# env_change is the shards' ENVIRONMENT_MODIFICATION (empty: none).
function(zuvi_test_shards target per_shard env_change)
  set(cases 0)
  foreach(src IN LISTS ARGN)
    if(IS_ABSOLUTE ${src} OR NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      continue()
    endif()
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${src} found
      REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    list(LENGTH found n)
    math(EXPR cases "${cases} + ${n}")
  endforeach()
  math(EXPR shards "(${cases} + ${per_shard} - 1) / ${per_shard}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    math(EXPR shown "${i} + 1")
    add_test(NAME ${target}:${shown}/${shards} COMMAND ${target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${target}:${shown}/${shards} PROPERTIES
      ENVIRONMENT "ZUVI_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${ZUVI_TEST_OFFLINE_ENV};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}"
      TIMEOUT ${ZUVI_SHARD_TIMEOUT}
      FIXTURES_REQUIRED peer_port)
    if(env_change)
      set_tests_properties(${target}:${shown}/${shards} PROPERTIES
        ENVIRONMENT_MODIFICATION "${env_change}")
    endif()
  endforeach()
endfunction()

function(zuvi_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zuvi_unity_skips(${ARG_SOURCES})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  zuvi_warnings(${name})
endfunction()

function(zuvi_bench name)
  if(NOT ZUVI_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zuvi_unity_skips(${ARG_SOURCES})
  add_executable(zuvi_${name}_bench ${ARG_SOURCES})
  target_link_libraries(zuvi_${name}_bench PRIVATE ${ARG_DEPS} benchmark::benchmark)
  # A bench that starts the service through the tests' helpers passes the sanitizers' settings on
  # as the tests do; the check of their reports registers with GoogleTest, which a bench never runs.
  if(TARGET zuvi_sanitizer_reports_test_util)
    target_link_libraries(zuvi_${name}_bench PRIVATE zuvi_sanitizer_reports_test_util)
  endif()
  target_include_directories(zuvi_${name}_bench PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(zuvi_${name}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  zuvi_warnings(zuvi_${name}_bench)
endfunction()

function(zuvi_fuzz_target name)
  if(NOT ZUVI_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zuvi_unity_skips(${ARG_SOURCES})
  add_executable(zuvi_${name} ${ARG_SOURCES})
  target_link_libraries(zuvi_${name} PRIVATE ${ARG_DEPS})
  target_include_directories(zuvi_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(zuvi_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(zuvi_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  zuvi_warnings(zuvi_${name})
endfunction()
