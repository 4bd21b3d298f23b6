/*
 * Takes the mutex on construction and releases that same one on destruction.
 */
#include "driver/IoLockGuard.h"

#include "IoMutex.h"

IoLockGuard::IoLockGuard(IoMutex* ioMutex) noexcept : mutex(ioMutex) {
    if (mutex != nullptr) mutex->lock();
}

IoLockGuard::~IoLockGuard() {
    if (mutex != nullptr) mutex->unlock();
}
