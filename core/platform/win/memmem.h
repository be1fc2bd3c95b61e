// memmem() on Windows (implemented in posix_compat.cpp), given to the
// sources that search byte strings with it (cmake/windows.cmake).
#pragma once
#include <cstddef>
void* memmem(const void* hay, size_t hayLen, const void* needle, size_t needleLen);
