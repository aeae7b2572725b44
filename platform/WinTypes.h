// Plain data types of the Windows model that the engine keeps on Linux.
// Only layout-sensitive basics live here; the COM boundary adds to them.
#pragma once

#include <cstdint>

using HRESULT = int32_t;

// 100 ns ticks since 1601-01-01, split into two 32-bit halves.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// Windows file attribute flags (low 16 bits of an archive item's attributes).
enum : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x01,
    FILE_ATTRIBUTE_HIDDEN = 0x02,
    FILE_ATTRIBUTE_SYSTEM = 0x04,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    // When set, the high 16 bits hold a full Unix st_mode.
    FILE_ATTRIBUTE_UNIX_EXTENSION = 0x8000,
};

// File creation dispositions.
enum : uint32_t {
    CREATE_NEW = 1,
    CREATE_ALWAYS = 2,
    OPEN_EXISTING = 3,
    OPEN_ALWAYS = 4,
    TRUNCATE_EXISTING = 5,
};

// Seek origins.
enum : uint32_t {
    FILE_BEGIN = 0,
    FILE_CURRENT = 1,
    FILE_END = 2,
};
