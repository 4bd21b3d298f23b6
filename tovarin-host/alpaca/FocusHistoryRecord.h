#pragma once

#include <chrono>
#include <optional>

// One moment of a focuser's night as its plot draws it: where it stood and
// what its sensor read, and what happened then, if anything worth a mark.
struct FocusHistoryRecord {
    enum class Mark {
        None,              // a plain sample
        ClientMove,        // a client's move ended here
        CompensatingMove,  // a move of the server's own for the temperature ended here
        FocusRunEnd,       // a client left the focuser standing here: a focus run's end
    };

    std::chrono::steady_clock::time_point at;
    int position = 0;
    // Averaged, °C; none without a sensor or a reading yet.
    std::optional<double> temperature;
    Mark mark = Mark::None;
};
