/*
 * Holds one loopback port for the whole run: a socket bound to a kernel-chosen port but never
 * listening, so connections to DeadUrl are refused.
 */
#include "support/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

std::string DeadUrl() {
    // The static is set up once, so every call returns the same URL and only one socket is held;
    // if setting it up throws, a later call tries again.
    static const int port = [] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot hold a port on 127.0.0.1");
        return static_cast<int>(ntohs(addr.sin_port)); // fd stays open on purpose
    }();
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}
