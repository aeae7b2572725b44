// The program's string table: message texts looked up by resource number.
// Thread-safe (constant data).
#pragma once

enum : unsigned {
    IDS_SOCKET_INIT_FAILED = 103,
    IDS_BAD_URL = 104,
    IDS_CANNOT_CONNECT = 105,
    IDS_CONNECT_FAILED = 106,
    IDS_SAVE_FAILED = 107,
    IDS_MAINTENANCE = 114,
    IDS_PATCH_ERROR_REBOOT = 115,
};

// The text of entry `id`, or "" when there is none.
const char* LoadStringResource(unsigned id);
