// The one source of the target that compiles a precompiled header for the
// others to reuse (cmake/build_speed.cmake).
