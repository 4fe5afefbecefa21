# The libFuzzer targets: one per row of state_file_classes.h, each the same
# source calling its row's entry, over the solvers and utilities compiled with the
# fuzzer's coverage and both sanitizers. Needs clang (tools/run-fuzz.sh).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzzing targets need clang: configure with CXX=clang++ (tools/run-fuzz.sh).")
endif()

set(ZELK_SANITIZERS address,undefined)
add_compile_options(-g -O1 -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                    -fsanitize=fuzzer-no-link,${ZELK_SANITIZERS})

# A state file is read and used by the solvers alone.
file(GLOB_RECURSE ZELK_FUZZ_CORE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/solvers/*.cpp ${CMAKE_SOURCE_DIR}/src/utils/*.cpp)
add_library(zelk_fuzz_core STATIC ${ZELK_FUZZ_CORE_SOURCES})
target_include_directories(zelk_fuzz_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(zelk_fuzz_core SYSTEM PUBLIC ${RCPPEIGEN_INCLUDE} ${BH_INCLUDE} ${RCEREAL_INCLUDE})
target_link_libraries(zelk_fuzz_core PUBLIC OpenMP::OpenMP_CXX)
target_compile_definitions(zelk_fuzz_core PRIVATE ZELK_CONSOLE_STANDARD_STREAMS)

# The entries of all targets, compiled once.
add_library(zelk_fuzz_entries STATIC ${CMAKE_SOURCE_DIR}/fuzz/state_file_fuzz.cpp)
target_include_directories(zelk_fuzz_entries PUBLIC ${CMAKE_SOURCE_DIR}/fuzz)
target_link_libraries(zelk_fuzz_entries PUBLIC zelk_fuzz_core)

file(READ ${CMAKE_SOURCE_DIR}/fuzz/state_file_classes.h ZELK_FUZZ_LIST)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/state_file_classes.h)
string(REGEX MATCHALL "X\\([a-z_]+, [a-z_]+::[A-Za-z_]+\\)" ZELK_FUZZ_ROWS "${ZELK_FUZZ_LIST}")
foreach(row IN LISTS ZELK_FUZZ_ROWS)
  string(REGEX REPLACE "^X\\(([a-z_]+), ([a-z_]+::[A-Za-z_]+)\\)$" "\\1" kind "${row}")
  add_executable(state_file_${kind} ${CMAKE_SOURCE_DIR}/fuzz/state_file_target.cpp)
  target_compile_definitions(state_file_${kind} PRIVATE ZELK_FUZZ_ENTRY=fuzz_${kind})
  target_link_libraries(state_file_${kind} PRIVATE zelk_fuzz_entries)
  target_link_options(state_file_${kind} PRIVATE -fsanitize=fuzzer,${ZELK_SANITIZERS})
endforeach()
