#pragma once

// The host's code for a focuser, answered by deviceType().
inline constexpr int FocuserDeviceType = 2;
