#include "services/StdIoMutex.h"

#include "services/WaitSignal.h"

int StdIoMutex::lock() {
    if (signal == nullptr || !signal->haltComingHere()) {
        mutex.lock();
        return 0;
    }
    // The driver's abortMove has set its halt-waiting mark by now, so the
    // conversation whose read ends gives way rather than call it a time-out.
    if (!mutex.try_lock()) {
        signal->endWaits();
        mutex.lock();
        signal->resumeWaits();
    }
    signal->haltArrived();
    return 0;
}

int StdIoMutex::unlock() {
    mutex.unlock();
    return 0;
}
