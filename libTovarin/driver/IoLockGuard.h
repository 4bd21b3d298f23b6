#pragma once

class IoMutex;

// Holds the host's I/O lock for one scope, on every way out of it. A driver
// without a mutex runs unguarded.
class IoLockGuard {
public:
    explicit IoLockGuard(IoMutex* mutex) noexcept;
    ~IoLockGuard();
    IoLockGuard(const IoLockGuard&) = delete;
    IoLockGuard& operator=(const IoLockGuard&) = delete;

private:
    IoMutex* mutex;
};
