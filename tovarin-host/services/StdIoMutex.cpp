/*
 * Guards with a std::mutex, so a thread must not nest its locks.
 */
#include "services/StdIoMutex.h"

int StdIoMutex::lock() {
    mutex.lock();
    return 0;
}

int StdIoMutex::unlock() {
    mutex.unlock();
    return 0;
}
