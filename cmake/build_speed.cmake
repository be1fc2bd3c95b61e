# What makes the three builds (the ordinary one, the sanitizer builds and the
# Windows cross-build) cheap on a two-core machine, without changing what
# they check:
#
#  - One precompiled header for the core (the JSON library and the standard
#    headers nearly every file includes) and one for the tests and
#    benchmarks (the same plus GoogleTest), each compiled once and reused by
#    every target (REUSE_FROM), instead of parsing nlohmann/json's 25,000
#    lines again in each of ~200 translation units.
#  - A faster linker where Debian has one for the toolchain: mold for the
#    native builds, lld (in its MinGW mode) for the Windows cross-build. The
#    ~30 test, benchmark and fuzz executables each link the whole core.
#  - Line tables only (-g1) in place of full debug information in the
#    RelWithDebInfo build: stack traces and profiles keep file and line, the
#    compiler does about a third less work per file, and the linker moves
#    far less. The test, benchmark-support and fuzz-replay code is compiled
#    at -O1 as well (the core libraries they link stay at the build type's
#    level, so the program and benchmarks measure optimised code).
#
# QN_PCH=OFF and QN_FAST_LINKER=OFF turn each off (for example to check that
# every file names the headers it uses: scripts/check-includes.sh).

option(QN_PCH "Precompiled headers shared by every target" ON)
option(QN_FAST_LINKER "Link with mold (native) or lld (Windows cross-build) when present" ON)

if(QN_FAST_LINKER)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    find_program(QN_LLD ld.lld)
    if(QN_LLD)
      add_link_options(-fuse-ld=lld)
      message(STATUS "Linking with lld (MinGW mode)")
    endif()
  elseif(NOT CMAKE_CROSSCOMPILING)
    find_program(QN_MOLD mold)
    if(QN_MOLD)
      add_link_options(-fuse-ld=mold)
      message(STATUS "Linking with mold")
    else()
      find_program(QN_LLD ld.lld)
      if(QN_LLD)
        add_link_options(-fuse-ld=lld)
        message(STATUS "Linking with lld")
      endif()
    endif()
  endif()
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Comes after CMAKE_CXX_FLAGS_RELWITHDEBINFO's -g on the command line: the last -g wins.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()
set(QN_TEST_OPT $<$<CONFIG:RelWithDebInfo>:-O1>)

set(QN_PCH_DIR ${CMAKE_SOURCE_DIR}/cmake/pch)

# The targets that hold the two precompiled headers; every other target of
# the same kind reuses theirs. The compile options of donor and user must
# match, which they do: every option of the core is set for the whole tree.
function(qn_pch_donors)
  if(NOT QN_PCH)
    return()
  endif()
  add_library(qn_pch_core STATIC ${QN_PCH_DIR}/pch_anchor.cpp)
  target_link_libraries(qn_pch_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(qn_pch_core PRIVATE ${QN_PCH_PRELUDE} ${QN_PCH_DIR}/core_pch.h)
endfunction()

function(qn_pch_test_donor)
  if(NOT QN_PCH)
    return()
  endif()
  add_library(qn_pch_tests STATIC ${QN_PCH_DIR}/pch_anchor.cpp)
  target_link_libraries(qn_pch_tests PUBLIC nlohmann_json::nlohmann_json Threads::Threads GTest::gtest)
  target_precompile_headers(qn_pch_tests PRIVATE ${QN_PCH_PRELUDE} ${QN_PCH_DIR}/test_pch.h)
  target_compile_options(qn_pch_tests PRIVATE ${QN_TEST_OPT})
endfunction()

# A core library uses the core's precompiled header.
function(qn_use_core_pch target)
  if(QN_PCH)
    target_precompile_headers(${target} REUSE_FROM qn_pch_core)
  endif()
endfunction()

# A test or fuzz-replay executable (or a library only they link) uses the
# tests' precompiled header (the core's where the tests are not built) and
# the tests' optimisation level.
function(qn_use_test_pch target)
  target_compile_options(${target} PRIVATE ${QN_TEST_OPT})
  if(TARGET qn_pch_tests)
    target_precompile_headers(${target} REUSE_FROM qn_pch_tests)
  elseif(TARGET qn_pch_core)
    target_precompile_headers(${target} REUSE_FROM qn_pch_core)
  endif()
endfunction()

# A benchmark, a fuzz replay or the fake model service's program (none of
# them uses GoogleTest) uses the core's precompiled header and the build
# type's optimisation.
function(qn_use_bench_pch target)
  if(TARGET qn_pch_core)
    target_precompile_headers(${target} REUSE_FROM qn_pch_core)
  endif()
endfunction()
