// The core's precompiled headers plus GoogleTest, for the test, benchmark
// and fuzz executables (cmake/build_speed.cmake).
#pragma once
#include "core_pch.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
