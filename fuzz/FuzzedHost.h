#pragma once

class FuzzInput;
class FuzzSerialPort;
class RecordingMutex;
class X2Focuser;

// A host that makes the calls the fuzz input chooses on one driver, over a
// serial line the input also plays, and aborts the run at the first promise
// the driver breaks: an unknown result, a value changed by a failed call, a
// call that took longer than its stated bound, a success built on a command
// that never went out, the host's lock left held, a move that cannot end.
class FuzzedHost {
public:
    explicit FuzzedHost(FuzzInput& input);
    ~FuzzedHost();
    FuzzedHost(const FuzzedHost&) = delete;
    FuzzedHost& operator=(const FuzzedHost&) = delete;

    // The next call the input chooses, with the promises of that call.
    void makeCall();
    // Whatever came before, once the focuser has said "DONE" and nothing
    // else, a few position calls see a move under way over.
    void expectMoveCanEnd();

private:
    void openLink();
    void closeLink();
    void position();
    void startMove();
    void abortMove();
    void temperature();
    void moveComplete();
    void limits();
    void portName();
    void stepChoice();

    // What every call that may talk to the focuser promises.
    void expectKept(const char* call, int rc, long boundMs);
    bool moving() const;
    int takeSteps();

    FuzzInput& input;
    // Both owned by the driver.
    RecordingMutex* mutex;
    FuzzSerialPort* serial;
    X2Focuser* driver;
    // The bound the call under way was held to.
    long callBoundMs = 0;
};
