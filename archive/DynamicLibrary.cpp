/*
 * Holds one dlopen handle. Load opens the new library before freeing the old one, so a failed load
 * leaves the previous library in place.
 */
#include "archive/DynamicLibrary.h"

#include <dlfcn.h>

DynamicLibrary::~DynamicLibrary() {
    Free();
}

bool DynamicLibrary::Load(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    // If the old library cannot be closed, the new one is closed again.
    if (!Free()) {
        dlclose(handle);
        return false;
    }
    m_handle = handle;
    return true;
}

bool DynamicLibrary::Free() {
    if (!m_handle)
        return true;
    if (dlclose(m_handle) != 0)
        return false;
    m_handle = nullptr;
    return true;
}

void* DynamicLibrary::GetProc(const char* name) const {
    return m_handle ? dlsym(m_handle, name) : nullptr;
}
