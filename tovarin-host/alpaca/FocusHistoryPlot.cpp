/*
 * Builds an SVG as one string, appended from back to front, since later elements paint over
 * earlier ones. The records within the time window are copied and sorted by time, and their
 * extremes set two vertical scales, one for steps and one for degrees, that share one time axis.
 * Lines come first, then the marks over them, then the legend. Words reach the drawing through
 * text() or tooltip(), which both escape them, while numbers go through fixed() or std::to_string.
 */
#include "alpaca/FocusHistoryPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "services/Utf8Text.h"

namespace {

using Mark = FocusHistoryRecord::Mark;

// Room about the plot for the title, the axes' labels and the legend.
constexpr int Left = 64;
constexpr int Right = 64;
constexpr int Top = 34;
constexpr int Bottom = 48;
constexpr int FontSize = 11;
// A generic family: the reader's own font, nothing to load.
constexpr const char* Font = "sans-serif";
constexpr const char* Ink = "#333333";
constexpr const char* Grid = "#dddddd";
constexpr const char* PositionInk = "#1f5fa8";
constexpr const char* TemperatureInk = "#c0392b";
constexpr const char* CompensatingInk = "#e67e22";
constexpr const char* RunEndInk = "#2e8b57";
// Nothing drawn flat: the smallest span an axis shows.
constexpr double NarrowestSteps = 20;
constexpr double NarrowestDegrees = 1;

std::string fixed(double v, int decimals = 1) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string degrees(double celsius) { return fixed(celsius) + " °C"; }

// "2 h 05 min ago", "40 min ago", "just now".
std::string ago(double seconds) {
    // Rounded to whole minutes first, so that 125 minutes reads "2 h 05 min ago" and less than
    // half a minute reads "just now".
    const long minutes = std::lround(seconds / 60);
    if (minutes <= 0) return "just now";
    char text[48];
    if (minutes < 60) {
        std::snprintf(text, sizeof text, "%ld min ago", minutes);
    } else {
        std::snprintf(text, sizeof text, "%ld h %02ld min ago", minutes / 60, minutes % 60);
    }
    return text;
}

// "the last 6 hours", "the last 30 minutes".
std::string span(double hours) {
    // 1.5 gives "the last 1.5 hours" and 0.25 "the last 15 minutes". A window of a few seconds is
    // still called 1 minute, not 0.
    if (hours == 1) return "the last hour";
    if (hours >= 1) {
        const std::string h = std::fmod(hours, 1) == 0 ? fixed(hours, 0) : fixed(hours);
        return "the last " + h + " hours";
    }
    const long minutes = std::max(1L, std::lround(hours * 60));
    return "the last " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// A value's place between two pixel rows, padded so that nothing lies on the frame.
struct Scale {
    double low;
    double high;
    double top;
    double bottom;

    static Scale of(double low, double high, double narrowest, double top, double bottom) {
        // The range is widened about its middle by a tenth. Positions from 1000 to 1100 give an
        // axis from 995 to 1105; a focuser that stood at 1000 throughout gets half of 20 steps
        // times 1.1, so 989 to 1011. The narrowest span keeps high above low, which y() needs for
        // its division.
        const double middle = (low + high) / 2;
        const double half = std::max((high - low) / 2, narrowest / 2) * 1.1;
        return {middle - half, middle + half, top, bottom};
    }
    // Pixel rows count downwards, so the low end lands on the bottom row and larger values lie
    // higher up.
    double y(double v) const { return bottom - (v - low) / (high - low) * (bottom - top); }
};

// Only the words are escaped; anchor and ink go into the attributes as they stand, so pass
// constants for them.
std::string text(double x, double y, const std::string& words, const char* anchor = "start",
                 const char* ink = Ink) {
    return "<text x=\"" + fixed(x) + "\" y=\"" + fixed(y) + "\" font-family=\"" + Font +
           "\" font-size=\"" + std::to_string(FontSize) + "\" fill=\"" + ink + "\" text-anchor=\"" +
           anchor + "\">" + FocusHistoryPlot::escaped(words) + "</text>\n";
}

// Leaves the tag open: extra must close it, with "/>" for a bare line, or with ">" when a tooltip
// and "</line>" follow.
std::string line(double x1, double y1, double x2, double y2, const char* ink,
                 const std::string& extra = "") {
    return "<line x1=\"" + fixed(x1) + "\" y1=\"" + fixed(y1) + "\" x2=\"" + fixed(x2) +
           "\" y2=\"" + fixed(y2) + "\" stroke=\"" + ink + "\"" + extra;
}

std::string tooltip(const std::string& words) {
    return "<title>" + FocusHistoryPlot::escaped(words) + "</title>";
}

// The time axis's step, in minutes: the first that gives no more than eight ticks.
int tickMinutes(double hours) {
    // Six hours are 360 minutes: steps of 30 would make 12 intervals, steps of 60 make 6, so 60 is
    // taken. Windows beyond 96 hours fall through to one step a day.
    for (int m : {5, 10, 15, 30, 60, 120, 180, 240, 360, 720}) {
        if (hours * 60 / m <= 8) return m;
    }
    return 1440;
}

std::string tickLabel(int minutesBefore) {
    // Whole hours are given as hours and the rest as minutes: 120 becomes 2 h, but 90 stays 90
    // min.
    if (minutesBefore == 0) return "now";
    // A true minus sign, as typeset.
    if (minutesBefore % 60 == 0) return "\u2212" + std::to_string(minutesBefore / 60) + " h";
    return "\u2212" + std::to_string(minutesBefore) + " min";
}

}  // namespace

std::string FocusHistoryPlot::escaped(const std::string& text) {
    std::string out;
    // One pass over the bytes, so the ampersand of an entity just written is not escaped again.
    // Bytes from 0x80 up match none of the tests, and the characters they make up pass through
    // whole.
    for (char c : Utf8Text::repaired(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&#39;";
        } else if (byte < 0x20 || byte == 0x7f) {
            // Control characters have no place in XML; a space keeps the words apart.
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string FocusHistoryPlot::svg(const std::vector<FocusHistoryRecord>& all, TimePoint now,
                                  const Frame& frame) {
    // Zero, negative, infinite or NaN hours fall back to 6, because x() divides by the window's
    // length and the tick loop runs up to it.
    const double hours = std::isfinite(frame.hours) && frame.hours > 0 ? frame.hours : 6;
    const double seconds = hours * 3600;
    // However small a frame is asked for, the plot area keeps at least 100 by 60 pixels inside the
    // margins; otherwise its width or height could come out negative.
    const int width = std::max(frame.width, Left + Right + 100);
    const int height = std::max(frame.height, Top + Bottom + 60);
    const double plotLeft = Left;
    const double plotRight = width - Right;
    const double plotTop = Top;
    const double plotBottom = height - Bottom;
    // Seconds from the record back to now, positive for the past.
    const auto before = [&](const FocusHistoryRecord& r) {
        return std::chrono::duration<double>(now - r.at).count();
    };
    // Now lies on the right edge and the window's start on the left. At the default 640 pixels the
    // plot runs from 64 to 576, so a record 3 hours old in a 6 hour window is drawn at 320.
    const auto x = [&](double secondsBefore) {
        return plotRight - secondsBefore / seconds * (plotRight - plotLeft);
    };

    std::vector<FocusHistoryRecord> records;
    for (const auto& r : all) {
        const double b = before(r);
        // Records later than now are dropped too, as they would fall right of the frame.
        if (b >= 0 && b <= seconds) records.push_back(r);
    }
    // The polylines join records in this order, so it must be by time; records of the same moment
    // keep the order they were given in.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });

    const std::string about = (frame.title.empty() ? std::string() : frame.title + ": ") +
                              "position and temperature, " + span(hours);
    // The title element directly inside the svg names the drawing as a whole; the marks carry
    // their own further down.
    std::string s = "<svg viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                    "\" width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(height) + "\" role=\"img\">\n" + tooltip(about) + "\n";
    s += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\" fill=\"#ffffff\"/>\n";
    s += text(plotLeft, 18, about);
    s += "<rect x=\"" + fixed(plotLeft) + "\" y=\"" + fixed(plotTop) + "\" width=\"" +
         fixed(plotRight - plotLeft) + "\" height=\"" + fixed(plotBottom - plotTop) +
         "\" fill=\"none\" stroke=\"" + Ink + "\"/>\n";

    // The time axis: a tick and a line of the grid every step, "now" at the right.
    const int step = tickMinutes(hours);
    // The small allowance keeps the tick on the left edge when the window's seconds come out a
    // hair short of a whole step. No grid line is drawn at m = 0, where the frame's right side
    // already stands.
    for (int m = 0; m * 60.0 <= seconds + 1e-6; m += step) {
        const double at = x(m * 60.0);
        if (m > 0) s += line(at, plotTop, at, plotBottom, Grid, "/>\n");
        s += text(at, plotBottom + 14, tickLabel(m), "middle");
    }

    // Must return before the extremes are taken: on an empty vector minmax_element gives end
    // iterators, which may not be dereferenced. The frame and time axis are already drawn, so the
    // page still shows an empty plot.
    if (records.empty()) {
        s += text((plotLeft + plotRight) / 2, (plotTop + plotBottom) / 2,
                  "No readings in " + span(hours), "middle");
        return s + "</svg>\n";
    }

    // These are iterators into records, which must not change while they are in use.
    const auto [lowest, highest] =
        std::minmax_element(records.begin(), records.end(),
                            [](const auto& a, const auto& b) { return a.position < b.position; });
    const Scale steps =
        Scale::of(lowest->position, highest->position, NarrowestSteps, plotTop, plotBottom);
    bool anyTemperature = false;
    double coldest = 0;
    double warmest = 0;
    for (const auto& r : records) {
        // A missing or non-finite temperature is left out of the scale here, and by the same test
        // breaks the line below.
        if (!r.temperature || !std::isfinite(*r.temperature)) continue;
        coldest = anyTemperature ? std::min(coldest, *r.temperature) : *r.temperature;
        warmest = anyTemperature ? std::max(warmest, *r.temperature) : *r.temperature;
        anyTemperature = true;
    }
    // Without a single temperature this scale lies about 0 and nothing is drawn with it.
    const Scale celsius = Scale::of(coldest, warmest, NarrowestDegrees, plotTop, plotBottom);

    // The axes' ends: steps on the left, degrees on the right.
    s += text(plotLeft - 6, plotTop + 4, fixed(steps.high, 0), "end", PositionInk);
    s += text(plotLeft - 6, plotBottom, fixed(steps.low, 0), "end", PositionInk);
    s += text(plotLeft - 6, plotTop - 9, "steps", "end", PositionInk);
    if (anyTemperature) {
        s += text(plotRight + 6, plotTop + 4, degrees(celsius.high), "start", TemperatureInk);
        s += text(plotRight + 6, plotBottom, degrees(celsius.low), "start", TemperatureInk);
    }

    // The position as one line; the temperature as a line for each run of readings.
    std::string points;
    for (const auto& r : records) {
        points +=
            (points.empty() ? "" : " ") + fixed(x(before(r))) + "," + fixed(steps.y(r.position));
    }
    s += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + PositionInk +
         "\" stroke-width=\"2\"/>\n";
    points.clear();
    // Writes out the run gathered so far, if there is one, and starts afresh. Several gaps in a
    // row therefore add nothing.
    const auto endRun = [&] {
        if (!points.empty()) {
            s += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + TemperatureInk +
                 "\" stroke-width=\"1.5\" stroke-dasharray=\"5,3\"/>\n";
        }
        points.clear();
    };
    for (const auto& r : records) {
        if (!r.temperature || !std::isfinite(*r.temperature)) {
            // A gap ends the line, so that no stroke bridges a time without readings.
            endRun();
            continue;
        }
        points += (points.empty() ? "" : " ") + fixed(x(before(r))) + "," +
                  fixed(celsius.y(*r.temperature));
    }
    // The last run has no gap after it to write it out.
    endRun();

    // The marks, each with its tooltip.
    for (const auto& r : records) {
        const double mx = x(before(r));
        const double my = steps.y(r.position);
        // Reads for example "1200 at 5.3 °C, 40 min ago"; the temperature is left out where there
        // was none.
        const std::string where =
            std::to_string(r.position) +
            (r.temperature && std::isfinite(*r.temperature) ? " at " + degrees(*r.temperature)
                                                            : std::string()) +
            ", " + ago(before(r));
        switch (r.mark) {
            case Mark::None:
                break;
            case Mark::ClientMove:
                s += "<circle cx=\"" + fixed(mx) + "\" cy=\"" + fixed(my) + "\" r=\"4\" fill=\"" +
                     PositionInk + "\">" + tooltip("client move to " + where) + "</circle>\n";
                break;
            case Mark::CompensatingMove:
                // A diamond reaching 5 pixels each way from the record's point, to tell it from
                // the circle of a client's move.
                s += "<path d=\"M" + fixed(mx) + "," + fixed(my - 5) + " L" + fixed(mx + 5) + "," +
                     fixed(my) + " L" + fixed(mx) + "," + fixed(my + 5) + " L" + fixed(mx - 5) +
                     "," + fixed(my) + " Z\" fill=\"" + CompensatingInk + "\">" +
                     tooltip("compensating move to " + where) + "</path>\n";
                break;
            case Mark::FocusRunEnd:
                // Spans the plot's full height, since it marks a moment and not just a position.
                // The tag is left open to take the tooltip.
                s += line(mx, plotTop, mx, plotBottom, RunEndInk,
                          " stroke-width=\"2\" stroke-dasharray=\"2,2\">") +
                     tooltip("end of a focus run at " + where) + "</line>\n";
                break;
        }
    }

    // The legend, on the bottom line.
    const double ly = height - 10.0;
    double lx = plotLeft;
    // Adds one entry and moves lx on for the next: 18 pixels for the sample, about 6.2 a letter
    // and a gap of 16, so "position" takes 83.6. Each sample is built from lx before its own call
    // moves it, so the entries must stay separate statements.
    const auto item = [&](const std::string& sample, const std::string& words) {
        s += sample + text(lx + 18, ly + 4, words);
        lx += 18 + 6.2 * static_cast<double>(words.size()) + 16;
    };
    item(line(lx, ly, lx + 14, ly, PositionInk, " stroke-width=\"2\"/>\n"), "position");
    // Listed under the same condition as the degrees axis, so the legend names no line that has no
    // readings.
    if (anyTemperature) {
        item(line(lx, ly, lx + 14, ly, TemperatureInk, " stroke-dasharray=\"5,3\"/>\n"),
             "temperature");
    }
    item("<circle cx=\"" + fixed(lx + 7) + "\" cy=\"" + fixed(ly) + "\" r=\"4\" fill=\"" +
             PositionInk + "\"/>\n",
         "client move");
    item("<path d=\"M" + fixed(lx + 7) + "," + fixed(ly - 5) + " L" + fixed(lx + 12) + "," +
             fixed(ly) + " L" + fixed(lx + 7) + "," + fixed(ly + 5) + " L" + fixed(lx + 2) + "," +
             fixed(ly) + " Z\" fill=\"" + CompensatingInk + "\"/>\n",
         "compensating move");
    item(line(lx + 7, ly - 6, lx + 7, ly + 6, RunEndInk,
              " stroke-width=\"2\" stroke-dasharray=\"2,2\"/>\n"),
         "end of a focus run");
    return s + "</svg>\n";
}
