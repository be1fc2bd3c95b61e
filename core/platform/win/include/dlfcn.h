// dlopen()/dlsym() on Windows: LoadLibraryW (UTF-8 path) and GetProcAddress.
#pragma once
#define RTLD_NOW 2
#define RTLD_LOCAL 0
void* dlopen(const char* utf8Path, int flags);
void* dlsym(void* handle, const char* name);
int dlclose(void* handle);
const char* dlerror();
