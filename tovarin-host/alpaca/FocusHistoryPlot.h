#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "alpaca/FocusHistoryRecord.h"

// A focuser's position and temperature over the last hours as an SVG for the
// setup page to put inline: the points in, the drawing out, nothing else.
// The drawing holds no script, links to nothing, loads nothing (no fonts,
// no images) and styles with presentation attributes only, so that it shows
// under a policy that allows no scripts or styles at all; every text in it,
// the title given included, is escaped. Each mark names what it marks in a
// tooltip of its own (an SVG title), which needs no script either.
class FocusHistoryPlot {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Frame {
        // What the plot is of, e.g. the focuser's name: shown and escaped.
        std::string title;
        // How far back it reaches from `now`.
        double hours = 6;
        int width = 640;
        int height = 260;
    };

    // Records in any order; those outside the frame's hours are left out.
    static std::string svg(const std::vector<FocusHistoryRecord>& records, TimePoint now,
                           const Frame& frame);
    // `text` as it may stand in the drawing's text and attributes.
    static std::string escaped(const std::string& text);
};
