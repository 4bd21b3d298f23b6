#pragma once

#include <atomic>

// Ends the serial port's waits early, so that a halt reaches the wire at once
// rather than at the focuser's next byte or its time-out. One signal serves
// one serial port, which watches it in every wait, and the I/O lock handed to
// the driver beside that port, which rings it for a halt (StdIoMutex); the
// program's signal handler rings it too, so that a wait sees a request to
// stop at once.
//
// What a ring does to the wait it wakes:
// - While endWaits() holds (from the moment a halt finds the lock held by
//   another conversation until the halt holds it), a read returns 0 at once
//   with the bytes it has, as at its time-out: no error. A read begun
//   meanwhile takes only what has already come. Writes are never cut.
// - When the program is asked to stop, the port's own rule holds
//   (SerialPortError::Interrupted).
// - Otherwise the wait goes on as if nothing had happened.
// Only a halt may end a read early: the driver gives way because it finds its
// own halt-waiting mark, which abortMove sets before it takes the lock. A read
// ended for anything else would look to the driver like a silent focuser.
//
// Where the system gives no pipe or event (no descriptors left), a ring wakes
// nothing and waits end as they did before, at the focuser's next byte.
class WaitSignal {
public:
    WaitSignal();
    ~WaitSignal();
    WaitSignal(const WaitSignal&) = delete;
    WaitSignal& operator=(const WaitSignal&) = delete;

    // Wakes the wait under way, or the next one to begin. From any thread,
    // and on POSIX from a signal handler too (one write to a pipe; errno kept).
    void ring() noexcept;

    // Marks, for its lifetime, that this thread is about to send a halt over
    // the lock that shares this signal (FocuserSession::halt). The I/O lock
    // rings only for a halt so marked: the mark is set before the driver's
    // abortMove, which sets its own halt-waiting mark before it locks.
    class HaltComing {
    public:
        explicit HaltComing(WaitSignal& signal) noexcept;
        ~HaltComing();
        HaltComing(const HaltComing&) = delete;
        HaltComing& operator=(const HaltComing&) = delete;

    private:
        const WaitSignal* previous;
    };
    // Whether this thread has marked a halt on this signal.
    bool haltComingHere() const noexcept;
    // The halt holds the lock: this thread's mark is spent, so one halt rings at most once.
    void haltArrived() noexcept;

    // Reads end early from now on (and a ring wakes the one under way), until
    // the matching resumeWaits(): each halt waiting for the lock ends them once.
    void endWaits() noexcept;
    void resumeWaits() noexcept;
    bool waitsEnded() const noexcept { return ending.load() > 0; }

    // For the port's waits: on POSIX a descriptor that polls readable once
    // rung (-1 when there is none), on Windows an event set by a ring (null
    // when there is none).
#if defined(_WIN32)
    void* event() const noexcept { return handle; }
#else
    int descriptor() const noexcept { return readEnd; }
#endif
    // Takes the rings heard so far. A wait that wakes calls it before it
    // looks at why, so that a ring made after the look wakes it again.
    void hush() noexcept;

private:
    std::atomic<int> ending{0};
#if defined(_WIN32)
    void* handle = nullptr;
#else
    int readEnd = -1;
    int writeEnd = -1;
#endif
};
