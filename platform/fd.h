// A descriptor owned by one scope. The services are plain procedures, but
// a descriptor must be closed on every way out of them: a small move-only
// owner does that in its destructor, so no early return leaks one.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <cerrno>

#include "platform/syscall.h"

class VyrFd {
public:
    VyrFd() = default;
    explicit VyrFd(int fd) : fd_(fd) {}
    ~VyrFd() {
        Reset();
    }
    VyrFd(VyrFd &&other) noexcept : fd_(other.Release()) {}
    VyrFd &operator=(VyrFd &&other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    VyrFd(const VyrFd &) = delete;
    VyrFd &operator=(const VyrFd &) = delete;

    int Get() const {
        return fd_;
    }
    // Hands the descriptor on; the owner then holds none.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and takes fd. errno stays as it
    // was: a service that fails returns -1 with its errno and closes after.
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            int iErr = errno;
            osClose(fd_);
            errno = iErr;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
