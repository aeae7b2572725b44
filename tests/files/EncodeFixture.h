// The writer's rule of the encoded text files, written out independently of
// the code under test, for making fixtures.
#pragma once

#include <cstdint>
#include <string>

inline std::string EncodeForFixture(const std::string& text) {
    uint8_t key = 0x3B; // low 8 bits of the text key
    std::string out;
    for (unsigned char d : text) {
        out.push_back(static_cast<char>(static_cast<uint8_t>(d + key)));
        key = static_cast<uint8_t>(key + d);
    }
    return out;
}
