#pragma once

#include "InterfaceLifetime.h"

class HostString;

inline constexpr char FocuserGotoInterface2Name[] = "com.bisque.TheSkyX.FocuserGotoInterface2/1.0";

// Focuser motion: relative moves, followed to their end by polling position().
class FocuserGotoInterface2 {
public:
    TOVARIN_INTERFACE_FIRST(FocuserGotoInterface2)
    virtual int position(int& out) = 0;
    virtual int minimumLimit(int& out) = 0;
    virtual int maximumLimit(int& out) = 0;
    virtual int abortMove() = 0;
    // `steps` is relative: positive moves outward, zero or negative inward.
    virtual int startMove(const int& steps) = 0;
    virtual int isMoveComplete(bool& out) = 0;
    virtual int endMove() = 0;
    virtual int stepChoiceCount() = 0;
    virtual int stepChoice(const int& index, HostString& label, int& steps) = 0;
    virtual int defaultStepChoice() = 0;
    // Keeps the host's table layout; nothing uses it.
    virtual void reservedHook(long /*value*/) {}
    TOVARIN_INTERFACE_LAST(FocuserGotoInterface2)
};
