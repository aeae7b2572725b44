// One loaded shared library (the 7-Zip library), unloaded with its holder.
// Used on the thread that holds it.
#pragma once

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // dlopen(RTLD_NOW | RTLD_LOCAL). On failure the holder keeps what it had.
    bool Load(const char* path);
    bool Free();
    void* GetProc(const char* name) const;
    bool IsLoaded() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};
