# Helpers shared by every folder of the project.
#
#   zentova_library(<target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
#     One static library from every .cpp below the calling folder (tests/ and subfolders
#     with a CMakeLists.txt of their own excluded).
#     Headers are included by their path from the repository root: "core/text/text.hpp".
#
#   zentova_tests(<target> [LIBS <targets...>])
#     tests/*.cpp             -> <target>_tests   (ctest label "unit")
#     tests/integration/*.cpp -> <target>_itests  (ctest label "integration")
#
#   zentova_executable(<target> SOURCES <files...> [LIBS <targets...>])

# -fPIC and -pthread everywhere (executables link as PIE by default) keep the code-generation
# flags of libraries and executables equal, so they can share one precompiled header.
set(ZENTOVA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers -fPIC -pthread)

set(ZENTOVA_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp> <tl/expected.hpp> <fmt/format.h>)

# One precompiled header serves every target: a header per target would cost about 130 MB of
# disk each. Every target compiles with the same flags, so the one header stays valid.
if(NOT TARGET zentova_pch)
  file(WRITE "${CMAKE_BINARY_DIR}/zentova_pch.cpp" "// Carries the shared precompiled header.\n")
  add_library(zentova_pch OBJECT "${CMAKE_BINARY_DIR}/zentova_pch.cpp")
  target_compile_options(zentova_pch PRIVATE ${ZENTOVA_WARNINGS})
  target_link_libraries(zentova_pch PUBLIC nlohmann_json::nlohmann_json tl_expected fmt::fmt)
  target_precompile_headers(zentova_pch PRIVATE ${ZENTOVA_PCH_HEADERS})
endif()

function(zentova_apply_common target)
  target_compile_options(${target} PRIVATE ${ZENTOVA_WARNINGS})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC nlohmann_json::nlohmann_json tl_expected fmt::fmt)
  target_precompile_headers(${target} REUSE_FROM zentova_pch)
endfunction()

function(zentova_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER sources EXCLUDE REGEX "/tests/")
  # A subfolder with its own CMakeLists.txt is a library of its own.
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(list_file IN LISTS nested)
    get_filename_component(dir "${list_file}" DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${dir}/")
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    zentova_apply_common(${target})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS}
      nlohmann_json::nlohmann_json tl_expected fmt::fmt)
  endif()
endfunction()

function(zentova_executable target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  zentova_apply_common(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
endfunction()

function(zentova_tests target)
  if(NOT ZENTOVA_BUILD_TESTS)
    return()
  endif()
  # INTEGRATION_TIMEOUT: seconds ctest allows each integration test (default 300).
  cmake_parse_arguments(ARG "" "INTEGRATION_TIMEOUT" "LIBS" ${ARGN})
  file(GLOB unit_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  file(GLOB integration_sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/integration/*.cpp")
  foreach(kind unit integration)
    set(timeout 300)
    if(kind STREQUAL "unit")
      set(sources ${unit_sources})
      set(exe ${target}_tests)
    else()
      set(sources ${integration_sources})
      set(exe ${target}_itests)
      if(ARG_INTEGRATION_TIMEOUT)
        set(timeout ${ARG_INTEGRATION_TIMEOUT})
      endif()
    endif()
    if(NOT sources)
      continue()
    endif()
    add_executable(${exe} ${sources})
    zentova_apply_common(${exe})
    target_link_libraries(${exe} PRIVATE ${target} ${ARG_LIBS} GTest::gmock_main GTest::gmock)
    if(TARGET testsupport)
      target_link_libraries(${exe} PRIVATE testsupport)
    endif()
    target_compile_definitions(${exe} PRIVATE
      ZENTOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      ZENTOVA_BINARY_DIR="${CMAKE_BINARY_DIR}"
      ZENTOVA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${kind} TIMEOUT ${timeout}
      TEST_PREFIX "${target}.")
    add_dependencies(zentova_all_tests ${exe})
  endforeach()
endfunction()

# Adds every direct subfolder of the calling folder that has a CMakeLists.txt.
function(zentova_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

if(NOT TARGET zentova_all_tests)
  add_custom_target(zentova_all_tests)
endif()
