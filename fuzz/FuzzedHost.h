#pragma once

#include <string>

#include "FocuserModel.h"

class FocuserDriverInterface;
class FocuserTemperatureInterface;
class FuzzInput;
class FuzzSerialPort;
class HandOverMutex;
class RecordingSettingsStore;
class SerialPortParams2Interface;

// A host that makes the calls the fuzz input chooses on one driver, made by
// the plug-in's factory and called through the host's interfaces, over a
// serial line the input also plays. A second thread's abortMove arrives at a
// read of the line the input chooses, and waits for the host's lock as a
// halt from another thread does.
//
// Every answer is held to the focuser's model: the code the line called for,
// the position and temperature it gave, the link, the move and the maximum.
// The run aborts at the first promise broken: a wrong answer, a conversation
// the line did not call for, a call longer than its stated bound, a halt that
// waited longer than its own, the host's lock left held, a move that cannot end.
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
    void hostStoresPort();
    void identity();

    // The second caller's halt: it begins, and waits for the lock, during
    // one of the host's reads; later the host lets it through.
    void haltArrives();
    void letTheHaltThrough();

    // The call's record handed to the model, which then says what the call
    // must have answered; the answer and the driver's state held to it.
    void beginJudging(const char* call);
    void expectAnswer(const char* call, int rc, int want, long boundMs);
    void expectState(const char* after) const;
    std::string storedPort() const;
    int takeSteps();

    FuzzInput& input;
    // Owned by the driver.
    HandOverMutex* mutex;
    FuzzSerialPort* serial;
    RecordingSettingsStore* settings;
    FocuserDriverInterface* focuser;
    SerialPortParams2Interface* params = nullptr;
    FocuserTemperatureInterface* thermometer = nullptr;

    FocuserModel model;
    int secondCallerResult = 0;
    bool haltWaits = false;
    // The bound the call under way was held to.
    long callBoundMs = 0;
};
