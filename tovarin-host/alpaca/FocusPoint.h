#pragma once

#include <cstdint>

// Where a client left the focuser standing for a while after moving it (the
// end of an autofocus run, before imaging), with the averaged temperature
// then: where focus was at that temperature. The server keeps them across
// restarts and fits the temperature coefficient to them.
struct FocusPoint {
    // When the client's move ended: seconds since 1970-01-01 00:00 UTC.
    std::int64_t when = 0;
    int position = 0;
    // Averaged, °C.
    double temperature = 0;
};
