#include "cli/Output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <vector>

#include "cli/TerminalWidth.h"
#include "cli/WordWrap.h"
#include "services/Clock.h"
#include "services/StatusText.h"

namespace {

constexpr int LabelWidth = 14;
constexpr int BarWidth = 30;
constexpr int ShortestBar = 10;
// How often progress is written as a line of its own when stdout is not a terminal.
constexpr std::chrono::milliseconds PlainLineInterval{1000};
// How long a focuser may stand still in a move before the line says what is awaited.
constexpr double StillSeconds = 0.5;

std::string duration(double seconds) {
    char text[32];
    if (!std::isfinite(seconds) || seconds < 0) return "?";
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        std::snprintf(text, sizeof text, "%d min %02d s", static_cast<int>(seconds) / 60,
                      static_cast<int>(seconds) % 60);
    }
    return text;
}

}  // namespace

Output::Output(bool asJson, std::ostream& toOut, std::ostream& toErr, Columns terminal,
               Columns width)
    : json(asJson),
      out(toOut),
      err(toErr),
      columns(std::move(terminal)),
      wrapAt(std::move(width)) {}

int Output::width() const {
    const int w = columns ? columns() : wrapAt ? wrapAt() : TerminalWidth::Fallback;
    return w > 0 ? w : TerminalWidth::Fallback;
}

void Output::field(const std::string& key, const std::string& label, const std::string& value) {
    if (json) {
        object[key] = value;
        return;
    }
    printField(label, value);
}

void Output::field(const std::string& key, const std::string& label, const char* value) {
    field(key, label, std::string(value));
}

void Output::field(const std::string& key, const std::string& label, int value) {
    if (json) {
        object[key] = value;
        return;
    }
    printField(label, std::to_string(value));
}

void Output::field(const std::string& key, const std::string& label, bool value) {
    if (json) {
        object[key] = value;
        return;
    }
    printField(label, value ? "yes" : "no");
}

void Output::field(const std::string& key, const std::string& label, double value,
                   const std::string& text) {
    if (json) {
        object[key] = std::isfinite(value) ? Json(value) : Json(nullptr);
        return;
    }
    printField(label, text);
}

void Output::absent(const std::string& key, const std::string& label, const std::string& text) {
    if (json) {
        object[key] = nullptr;
        return;
    }
    printField(label, text);
}

void Output::data(const std::string& key, Json value) {
    if (json) object[key] = std::move(value);
}

void Output::note(const std::string& text) {
    if (json) return;
    endProgress();
    // A listed item ("  /dev/ttyS0: ...", "* ...") goes on under its own words.
    const auto words = text.find_first_not_of(" *");
    const int indent = words == std::string::npos || words == 0 ? 0 : static_cast<int>(words) + 2;
    say(out, text, indent);
}

void Output::plain(const std::string& key, const std::string& text) {
    if (json) {
        object[key] = text;
        return;
    }
    endProgress();
    out << WordWrap::help(text, width()) << std::flush;
}

void Output::waiting(const std::string& what) {
    if (json || !columns) return;
    const int w = columns();
    // On the bar's own line, in place of its figures, so that the bar stays.
    std::string line = barShown ? fitted(w, lastShare, lastPercent, {what}) : what;
    // Cut to the room a progress line has, by characters.
    line = WordWrap::head(line, w > 2 ? w - 2 : 0);
    redraw(line);
    waitShown = !barShown;
}

void Output::progress(int from, int now, int to, double seconds) {
    if (json) return;
    const double whole = std::abs(to - from);
    // Travel in the asked direction; past the target (an overshoot) counts as there.
    const double done = to >= from ? now - from : from - now;
    double share = whole > 0 ? done / whole : 1.0;
    share = share > 1.0 ? 1.0 : share < 0 ? 0 : share;
    const double speed = seconds > 0 ? std::abs(now - from) / seconds : 0;
    const double left = whole - done;
    std::vector<std::string> figures;  // from the fullest to the barest
    const std::string at = "position " + std::to_string(now) + ", target " + std::to_string(to);
    // A focuser standing still in a move: say what it is awaited to do.
    if (from != lastFrom || now != lastNow || seconds < stillSince) {
        lastFrom = from;
        lastNow = now;
        stillSince = seconds;
    }
    if (seconds - stillSince >= StillSeconds) {
        const std::string awaited = now == from ? "waiting for the focuser to start"
                                    : left <= 0 ? "waiting for the focuser to say it is done"
                                                : "waiting for the focuser to move on";
        figures.push_back(at + ", " + awaited);
        figures.push_back(std::to_string(now) + " of " + std::to_string(to) + ", " + awaited);
    } else if (speed > 0) {
        // "At the target" only when it is: an overshoot says how far past.
        const std::string remaining =
            left > 0    ? duration(left / speed) + " left"
            : left == 0 ? "at the target"
                        : std::to_string(static_cast<long long>(-left)) + " past the target";
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.0f steps/s", speed);
        figures.push_back(at + ", " + rate + ", " + remaining);
        figures.push_back(at + ", " + remaining);
        figures.push_back(std::to_string(now) + " of " + std::to_string(to) + ", " + remaining);
    } else {
        figures.push_back(at);
    }
    figures.push_back(std::to_string(now) + " of " + std::to_string(to));
    const int percent = static_cast<int>(share * 100 + 0.5);
    lastShare = share;
    lastPercent = percent;
    if (columns) {
        if (waitShown) endProgress();
        redraw(fitted(columns(), share, percent, figures));
        barShown = true;
        return;
    }
    // Not a terminal: a line now and then, and the last one.
    const auto t = Clock::steady().now();
    if (now != to && lastLine != std::chrono::steady_clock::time_point{} &&
        t - lastLine < PlainLineInterval) {
        return;
    }
    lastLine = t;
    out << figures.front() << " (" << percent << "%)" << std::endl;
}

std::string Output::fitted(int width, double share, int percent,
                           const std::vector<std::string>& figures) {
    // The last two columns stay empty: a line that fills the last wraps on some
    // terminals, and the terminal's own "^C" on Ctrl-C must fit beside the line.
    const int room = width > 2 ? width - 2 : 0;
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    const std::string pct = number;
    // The bar goes before the time left does; the words before the bar.
    for (std::size_t i = 0; i < figures.size(); ++i) {
        for (int bar = BarWidth; bar >= ShortestBar; --bar) {
            const int filled = static_cast<int>(share * bar + 0.5);
            std::string line = "[" + std::string(filled, '#') + std::string(bar - filled, '.') +
                               "] " + pct + "  " + figures[i];
            if (WordWrap::columns(line) <= room) return line;
        }
        if (i + 2 >= figures.size() && WordWrap::columns(pct + "  " + figures[i]) <= room) {
            return pct + "  " + figures[i];
        }
    }
    return WordWrap::head(pct + "  " + figures.back(), room);
}

void Output::redraw(const std::string& line) {
    // Blanks over what a longer line before it left behind.
    const std::size_t shown = static_cast<std::size_t>(WordWrap::columns(line));
    const std::size_t blanks = shownLength > shown ? shownLength - shown : 0;
    out << "\r" << line << std::string(blanks, ' ') << std::flush;
    if (blanks > 0) out << "\r" << line << std::flush;
    shownLength = shown;
}

void Output::endProgress() {
    if (waitShown) {
        // A wait's words were only for while it lasted.
        out << "\r" << std::string(shownLength, ' ') << "\r" << std::flush;
        waitShown = false;
        shownLength = 0;
    }
    if (!barShown) return;
    out << std::endl;
    barShown = false;
    shownLength = 0;
}

ExitStatus Output::failure(int code, const std::string& message, ExitStatus status,
                           const std::string& next, const std::string& why) {
    endProgress();
    const std::string said =
        why.empty() ? inWords(code) : why + " (error " + std::to_string(code) + ")";
    const std::string todo = next.empty() ? statusNextStep(code) : next;
    say(err, "tovarin-host: " + message + ": " + said + ".");
    if (!todo.empty()) say(err, todo);
    if (json) {
        object["error"] = {
            {"code", code},
            {"name", statusName(code)},
            {"message", message + (why.empty() ? "" : " (" + why + ")") + ": " + statusText(code)}};
    }
    return finish(status);
}

std::string Output::inWords(int code) {
    const std::string number = "error " + std::to_string(code);
    if (std::find(told.begin(), told.end(), code) != told.end()) return number;
    told.push_back(code);
    return statusPlainWords(code) + " (" + number + ")";
}

ExitStatus Output::badArgument(const std::string& message) {
    plainFailure(message);
    return finish(ExitStatus::typed());
}

ExitStatus Output::error(const std::string& message, ExitStatus status, const std::string& next) {
    plainFailure(message);
    if (!next.empty()) say(err, next);
    return finish(status);
}

void Output::warn(const std::string& message) {
    endProgress();
    say(err, "tovarin-host: warning: " + message);
    if (json) object["warnings"].push_back(message);
}

void Output::plainFailure(const std::string& message) {
    endProgress();
    say(err, "tovarin-host: " + message);
    if (json) object["error"] = {{"code", nullptr}, {"name", nullptr}, {"message", message}};
}

void Output::say(std::ostream& to, const std::string& text, int indent) {
    to << WordWrap::lines(text, width(), indent) << std::endl;
}

ExitStatus Output::finish(ExitStatus status) {
    endProgress();
    if (json && !finished) out << object.dump() << "\n";
    finished = true;  // one object, whatever follows
    out << std::flush;
    return status;
}

void Output::event(const Json& value, const std::string& text) {
    if (!json) return note(text);
    out << value.dump() << std::endl;
}

void Output::printField(const std::string& label, const std::string& value) {
    endProgress();
    char padded[64];
    std::snprintf(padded, sizeof padded, "%-*s", LabelWidth, label.c_str());
    const std::string line = padded + (" " + value);
    out << WordWrap::column(line, std::string(padded).size() + 1, width()) << std::endl;
}
