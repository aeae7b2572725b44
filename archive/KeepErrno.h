// Restores errno on leaving the scope, so that clean-up after a failed call
// does not hide the error the caller is to see.
#pragma once

#include <cerrno>

class KeepErrno {
public:
    KeepErrno() : m_error(errno) {}
    ~KeepErrno() { errno = m_error; }

private:
    int m_error;
};
