#pragma once

#include "DriverInfoInterface.h"
#include "DriverRootInterface.h"
#include "FocuserGotoInterface2.h"
#include "HardwareInfoInterface.h"
#include "LinkInterface.h"

// The view of a focuser driver the host is given by the factory. The root
// interface is the primary base, so the driver pointer is the start of the object.
class FocuserDriverInterface : public DriverRootInterface,
                               public LinkInterface,
                               public HardwareInfoInterface,
                               public DriverInfoInterface,
                               public FocuserGotoInterface2 {
public:
    ~FocuserDriverInterface() override = default;
};
