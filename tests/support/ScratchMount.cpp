/*
 * Mounts a tmpfs of the given size over a directory, keeping either success or the errno text, and
 * lazily detaches it on destruction; MakeReadOnly remounts that same mount read-only.
 */
#include "ScratchMount.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

ScratchMount::ScratchMount(const std::string& directory, size_t bytes) : m_directory(directory) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
        m_mounted = true;
    else
        m_error = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
}

ScratchMount::~ScratchMount() {
    if (m_mounted)
        ::umount2(m_directory.c_str(), MNT_DETACH);
}

// Without a mount this returns false and calls nothing.
bool ScratchMount::MakeReadOnly() {
    return m_mounted && ::mount(nullptr, m_directory.c_str(), nullptr,
                                MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}
