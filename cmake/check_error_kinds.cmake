# Refuses an error rebuilt from another error's message, such as
#   return err(r.error());            return err("备份失败: " + r.error());
# A rebuilt error is of kind Other whatever it was (a stale write, a busy
# connection, a cancelled job), so the page can no longer tell them apart.
# Pass the error on instead: `return r.takeError();`, or with context
# `return withContext("备份失败: ", r.takeError());`.
# Run as a build step (cmake -P) before any library compiles:
#   cmake -DQN_SOURCE_DIR=<repo> -DQN_STAMP=<file> -P check_error_kinds.cmake
cmake_minimum_required(VERSION 3.22)

# A call of one of the error makers whose arguments (up to the end of the
# statement, over line breaks) read another error's message.
set(maker "(^|[^A-Za-z0-9_])(err|notFoundError|invalidArgumentError|busyError|serviceError|conflictError)[ \t]*\\(")
set(flattening "${maker}[^;{}]*(\\.error[ \t]*\\([ \t]*\\)|\\.failure[ \t]*\\([ \t]*\\)[ \t]*\\.message)")

file(GLOB_RECURSE files RELATIVE ${QN_SOURCE_DIR}
  ${QN_SOURCE_DIR}/core/*.h ${QN_SOURCE_DIR}/core/*.cpp ${QN_SOURCE_DIR}/core/*.inc)
list(SORT files)
set(problems "")
foreach(rel ${files})
  file(READ ${QN_SOURCE_DIR}/${rel} text)
  # Comments may quote the pattern (as this check's own documentation does).
  string(REGEX REPLACE "//[^\n]*" "" code "${text}")
  set(rest "${code}")
  set(line 1)
  while(TRUE)
    string(REGEX MATCH "${flattening}" hit "${rest}")
    if(hit STREQUAL "")
      break()
    endif()
    string(FIND "${rest}" "${hit}" at)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks n)
    math(EXPR line "${line} + ${n}")
    string(REGEX REPLACE "^[^A-Za-z_]" "" shown "${hit}")
    string(REGEX REPLACE "[ \t\n]+" " " shown "${shown}")
    string(APPEND problems "  ${rel}:${line}: ${shown}\n")
    string(LENGTH "${hit}" len)
    math(EXPR after "${at} + ${len}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(REGEX MATCHALL "\n" breaks "${hit}")
    list(LENGTH breaks n)
    math(EXPR line "${line} + ${n}")
  endwhile()
endforeach()

if(problems)
  message(FATAL_ERROR "An error rebuilt from a message loses its kind; pass it on with takeError(), "
                      "or add context with withContext(prefix, r.takeError()):\n${problems}")
endif()
file(WRITE ${QN_STAMP} "ok\n")
