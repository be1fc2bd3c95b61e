// Loading of the sqlite-vec extension (vec0.so).
//
// The library is loaded once per process and its entry point registered as
// an automatic extension, so every SQLite connection opened afterwards has
// the vec0 virtual table. It must happen before the first connection opens.
//
// Where it is looked for: $QN_VEC_PATH when set, else vec0.so beside the
// running executable.
#pragma once

#include <string>

#include "common/result.h"

namespace qn {

// The path the loader will try.
std::string vecLibraryPath();

// Loads and registers the extension from vecLibraryPath(); later calls
// return the first call's outcome. The error names the path tried.
Status loadVecExtension();

// One attempt at a given path, without the once-only guard.
Status loadVecLibrary(const std::string& path);

}  // namespace qn
