# Refuses an error rebuilt from another error's message, such as
#   return err(r.error());            return err("备份失败: " + r.error());
# A rebuilt error is of kind Other whatever it was (a stale write, a busy
# connection, a cancelled job), so the page can no longer tell them apart.
# Pass the error on instead: `return r.takeError();`, or with context
# `return withContext("备份失败: ", r.takeError());`.
#
# The same loss through a name in between is refused too: a message kept in
# a variable (`failure = r.error();` … `return err(failure);`), or handed to
# a local helper that makes the error (a task's
# `auto failed = [&](const std::string& message) { … return err(message); };`
# called as `failed(r.error())`). Keep the Error itself (`std::optional<Error>`,
# a helper taking an Error) and read its message where words are shown.
# Run as a build step (cmake -P) before any library compiles:
#   cmake -DQN_SOURCE_DIR=<repo> -DQN_STAMP=<file> -P check_error_kinds.cmake
cmake_minimum_required(VERSION 3.22)

# A call of one of the error makers whose arguments (up to the end of the
# statement, over line breaks) read another error's message.
set(maker "(^|[^A-Za-z0-9_])(err|notFoundError|invalidArgumentError|busyError|serviceError|conflictError)[ \t]*\\(")
set(flattening "${maker}[^;{}]*(\\.error[ \t]*\\([ \t]*\\)|\\.failure[ \t]*\\([ \t]*\\)[ \t]*\\.message)")
set(ident "[A-Za-z_][A-Za-z0-9_]*")
# `name = r.error();` (or `r->error()`): the name holds an error's message.
set(kept "(${ident})[ \t]*=[ \t]*${ident}(\\.|->)error[ \t]*\\([ \t]*\\)[ \t]*;")
# `auto name = [captures](parameters)`: a local helper and its parameters.
set(helper "auto[ \t]+(${ident})[ \t]*=[ \t]*\\[[^]]*\\][ \t]*\\(([^)]*)\\)")

# The names of `code` that hold another error's message: variables assigned
# one, and the text parameters of a local helper that some call hands one.
function(message_holders code out)
  set(names "")
  set(rest "${code}")
  while(TRUE)
    string(REGEX MATCH "${kept}" hit "${rest}")
    if(hit STREQUAL "")
      break()
    endif()
    list(APPEND names "${CMAKE_MATCH_1}")
    string(FIND "${rest}" "${hit}" at)
    string(LENGTH "${hit}" len)
    math(EXPR after "${at} + ${len}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
  endwhile()
  set(rest "${code}")
  while(TRUE)
    string(REGEX MATCH "${helper}" hit "${rest}")
    if(hit STREQUAL "")
      break()
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(params "${CMAKE_MATCH_2}")
    if(code MATCHES "(^|[^A-Za-z0-9_])${name}[ \t]*\\([^;{}]*(\\.|->)error[ \t]*\\([ \t]*\\)")
      string(REPLACE "," ";" params "${params}")
      foreach(param ${params})
        if(param MATCHES "string[ \t&]+(${ident})[ \t]*$")
          list(APPEND names "${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endif()
    string(FIND "${rest}" "${hit}" at)
    string(LENGTH "${hit}" len)
    math(EXPR after "${at} + ${len}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
  endwhile()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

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
  # An error made from a name that holds another error's message.
  message_holders("${code}" holders)
  foreach(name ${holders})
    string(REGEX MATCH "${maker}([^;{}]*[^A-Za-z0-9_.>])?${name}([^A-Za-z0-9_(]|$)" hit "${code}")
    if(NOT hit STREQUAL "")
      string(FIND "${code}" "${hit}" at)
      string(SUBSTRING "${code}" 0 ${at} before)
      string(REGEX MATCHALL "\n" breaks "${before}")
      list(LENGTH breaks n)
      math(EXPR at_line "${n} + 1")
      string(REGEX REPLACE "^[^A-Za-z_]" "" shown "${hit}")
      string(REGEX REPLACE "[ \t\n]+" " " shown "${shown}")
      string(APPEND problems "  ${rel}:${at_line}: ${shown} (${name} holds another error's message)\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "An error rebuilt from a message loses its kind; pass it on with takeError(), "
                      "or add context with withContext(prefix, r.takeError()):\n${problems}")
endif()
file(WRITE ${QN_STAMP} "ok\n")
