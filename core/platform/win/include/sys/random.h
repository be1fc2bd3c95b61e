// getrandom() on Windows: the system's cryptographic random source.
#pragma once
#include <sys/types.h>
#include <cstddef>
ssize_t getrandom(void* buf, size_t len, unsigned flags);
