# The Windows x64 build (cross-built with cmake/toolchain-mingw64.cmake).
#
# The libraries come from scripts/build-windows.sh, which cross-builds
# Debian's sources into QN_WIN64_DEPS/<name>-<version>/ (a cache outside the
# checkout, shared by every clone on the machine). They are offered
# under the target names the Linux build gets from pkg-config, so the rest of
# the build does not care which platform it is on.
set(QN_WIN64_DEPS "$ENV{HOME}/.cache/quillnest/win64" CACHE PATH
  "The cross-built libraries (scripts/build-windows.sh passes its cache)")
set(QN_MINGW_SYSROOT /usr/x86_64-w64-mingw32)

# The newest built folder of a library (the version is in its name).
function(qn_win_dep var name)
  file(GLOB dirs LIST_DIRECTORIES true ${QN_WIN64_DEPS}/${name}-*)
  set(found "")
  foreach(d ${dirs})
    if(EXISTS ${d}/.done)
      set(found ${d})
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${name} for Windows is missing: run scripts/build-windows.sh deps")
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

function(qn_win_import target dir lib)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${dir}/lib/${lib}
    INTERFACE_INCLUDE_DIRECTORIES ${dir}/include)
endfunction()

qn_win_dep(QN_SQLITE_DIR sqlite3)
qn_win_dep(QN_SODIUM_DIR libsodium)
qn_win_dep(QN_CURL_DIR curl)
qn_win_dep(QN_LIBZIP_DIR libzip)
qn_win_dep(QN_PUGIXML_DIR pugixml)
qn_win_dep(QN_GTEST_DIR googletest)
qn_win_dep(QN_HTTPLIB_DIR cpp-httplib)

add_library(QnWinZlib STATIC IMPORTED GLOBAL)
set_target_properties(QnWinZlib PROPERTIES IMPORTED_LOCATION ${QN_MINGW_SYSROOT}/lib/libz.a)

qn_win_import(PkgConfig::SQLITE3 ${QN_SQLITE_DIR} libsqlite3.a)
qn_win_import(PkgConfig::SODIUM ${QN_SODIUM_DIR} libsodium.a)
set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
set_property(TARGET PkgConfig::SODIUM APPEND PROPERTY INTERFACE_LINK_LIBRARIES advapi32)
qn_win_import(PkgConfig::CURL ${QN_CURL_DIR} libcurl.a)
set_property(TARGET PkgConfig::CURL APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET PkgConfig::CURL APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  QnWinZlib ws2_32 crypt32 secur32 bcrypt advapi32 normaliz iphlpapi)
qn_win_import(PkgConfig::LIBZIP ${QN_LIBZIP_DIR} libzip.a)
set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_LINK_LIBRARIES QnWinZlib bcrypt advapi32)
qn_win_import(PkgConfig::PUGIXML ${QN_PUGIXML_DIR} libpugixml.a)

# Header-only libraries: nlohmann-json as Debian ships it (without the
# rest of the host's /usr/include); cpp-httplib's single header from its
# Debian source (Debian's package splits it into a Linux library).
set(QN_WIN_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QN_WIN_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${QN_WIN_HEADERS}/nlohmann SYMBOLIC)
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QN_HTTPLIB_DIR}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${QN_WIN_HEADERS})

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
set(GTest_DIR ${QN_GTEST_DIR}/lib/cmake/GTest CACHE PATH "" FORCE)

# Windows 10 APIs; wide (UTF-16) Windows calls; a program with no console
# window is chosen per executable below.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
  WIN32_LEAN_AND_MEAN)
# One program file: the C and C++ runtimes and winpthreads linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# Files open in binary mode by default (the C runtime's text mode would
# rewrite line breaks in databases, archives and keys).
link_libraries(${QN_MINGW_SYSROOT}/lib/binmode.o)
# Large translation units (the bridge server's header) exceed COFF's section count.
add_compile_options(-Wa,-mbig-obj)

# The POSIX calls the shared sources make, on the Windows C runtime: one
# header given to every C++ source, and its implementation.
set(QN_WIN_COMPAT ${CMAKE_SOURCE_DIR}/core/platform/win)
# With precompiled headers it is the first header of each (a precompiled
# header is used only when nothing comes before it); without, every file
# gets it on the command line.
if(QN_PCH)
  set(QN_PCH_PRELUDE ${QN_WIN_COMPAT}/posix_compat.h)
else()
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-include${QN_WIN_COMPAT}/posix_compat.h>)
endif()
include_directories(BEFORE SYSTEM ${QN_WIN_COMPAT}/include)

# The sources of this platform: <concern>_win.cpp replaces <concern>.cpp
# (or <concern>_posix.cpp) beside it.
function(qn_select_windows_sources var)
  set(out "")
  foreach(f ${${var}})
    if(f MATCHES "_posix\\.cpp$")
      continue()
    endif()
    if(NOT f MATCHES "_win\\.cpp$")
      string(REGEX REPLACE "\\.cpp$" "_win.cpp" twin "${f}")
      if(EXISTS "${twin}")
        continue()
      endif()
    endif()
    list(APPEND out "${f}")
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# The program: a Windows (not console) program, so no console window opens
# beside the page; `quillnest call` and the printed address reach the
# console it was started from by attaching to it (prepareStandardStreams).
# The manifest asks for UTF-8 as the process code page (Windows 10 1903+).
# Its resources add the icon and the version information (the test programs
# carry only the manifest: core/platform/win/quillnest.rc).
function(qn_windows_program target)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  set(QN_WIN_MANIFEST ${CMAKE_SOURCE_DIR}/core/platform/win/quillnest.manifest)
  set(rc ${CMAKE_BINARY_DIR}/quillnest_program.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/quillnest.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${QN_ICON_ICO};${QN_WIN_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} qn_icons)
endfunction()

# Test files about facilities Windows does not have (signals, fork and
# kill of the serving process, POSIX permissions and descriptors); the
# Windows counterparts are tested in tests/windows/.
set(QN_POSIX_ONLY_TESTS
  crash/kill_test.cpp               # kill -9 of a spawned server
  crash/legacy_kill_test.cpp
  crash/quit_test.cpp               # SIGTERM of a spawned server
  bridge/instance_test.cpp          # posix_spawn + signals of a second program
  bridge/limits_test.cpp            # socket limits read from /proc
  host/launch_page_test.cpp         # file modes of the launch page
  host/readonly_database_test.cpp   # fork, chmod 0444
  host/startup_test.cpp             # XDG variables, symbolic links, modes
  services/file_commands_test.cpp   # xdg-open on PATH, /proc
  services/secret_store_test.cpp    # the Linux master key file
  book/import_test.cpp              # its GB18030 fixtures are made with iconv
)
function(qn_windows_test_sources var)
  set(out "")
  foreach(f ${${var}})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${f})
    if(NOT rel IN_LIST QN_POSIX_ONLY_TESTS)
      list(APPEND out ${f})
    endif()
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# memmem() for the sources that use it.
set_source_files_properties(${CMAKE_SOURCE_DIR}/core/assist/prompt_text.cpp PROPERTIES
  COMPILE_OPTIONS "-include${QN_WIN_COMPAT}/memmem.h")
