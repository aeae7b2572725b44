// A small tmpfs mounted over an existing directory for the length of a test:
// a disk that fills up after a given number of bytes, or one that can be
// made read-only. Mounting needs the right to mount (root outside a
// restricted container); tests skip when it is missing.
#pragma once

#include <string>

class ScratchMount {
public:
    // Mounts a tmpfs of `bytes` over `directory` (which must exist).
    ScratchMount(const std::string& directory, size_t bytes);
    // Unmounts (lazily, so open files cannot keep it).
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return m_mounted; }
    // The reason mounting failed, for the skip message.
    const std::string& error() const { return m_error; }
    // Makes the mounted file system read-only; false when that failed.
    bool MakeReadOnly();

private:
    std::string m_directory;
    bool m_mounted = false;
    std::string m_error;
};
