// Ports for tests that need a server which is not there.
#pragma once

#include <string>

// A base URL on 127.0.0.1 where every connection is refused: its port is
// held by a socket that stays bound, without listening, until the process
// ends, so no other server can be given that port meanwhile.
std::string DeadUrl();
