# find_package(benchmark) for the cross build: benchmark::benchmark is the
# header of this folder (see benchmark/benchmark.h).
if(NOT TARGET benchmark::benchmark)
  add_library(benchmark::benchmark INTERFACE IMPORTED)
  set_target_properties(benchmark::benchmark PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}")
endif()
set(benchmark_FOUND TRUE)
