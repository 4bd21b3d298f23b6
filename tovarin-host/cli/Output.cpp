#include "cli/Output.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "services/StatusText.h"

namespace {

constexpr int LabelWidth = 14;
constexpr int BarWidth = 30;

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

Output::Output(bool asJson, std::ostream& toOut, std::ostream& toErr, Columns width)
    : json(asJson), out(toOut), err(toErr), columns(std::move(width)) {}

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
    out << text << std::endl;
}

void Output::plain(const std::string& text) {
    endProgress();
    out << text << std::flush;
}

void Output::progress(int from, int now, int to, double seconds) {
    if (json) return;
    const double whole = std::abs(to - from);
    double share = whole > 0 ? std::abs(now - from) / whole : 1.0;
    share = share > 1.0 ? 1.0 : share;
    const double speed = seconds > 0 ? std::abs(now - from) / seconds : 0;
    char figures[128];
    if (speed > 0) {
        const std::string left = duration(std::abs(to - now) / speed);
        std::snprintf(figures, sizeof figures, "position %d, target %d, %.0f steps/s, %s left", now,
                      to, speed, left.c_str());
    } else {
        std::snprintf(figures, sizeof figures, "position %d, target %d", now, to);
    }
    if (columns) {
        const int filled = static_cast<int>(share * BarWidth + 0.5);
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(share * 100 + 0.5));
        out << "\r[" << std::string(filled, '#') << std::string(BarWidth - filled, '.') << "] "
            << percent << "  " << figures << "   " << std::flush;
        barShown = true;
        return;
    }
    // Not a terminal: a line at most every quarter second, and the last one.
    const auto t = std::chrono::steady_clock::now();
    if (now != to && t - lastLine < std::chrono::milliseconds(250)) return;
    lastLine = t;
    out << figures << " (" << static_cast<int>(share * 100 + 0.5) << "%)" << std::endl;
}

void Output::endProgress() {
    if (!barShown) return;
    out << std::endl;
    barShown = false;
}

int Output::failure(int code, const std::string& message, int status) {
    endProgress();
    err << "tovarin-host: " << message << ": " << statusText(code) << std::endl;
    if (json) {
        object["error"] = {{"code", code},
                           {"name", statusName(code)},
                           {"message", message + ": " + statusText(code)}};
    }
    return finish(status);
}

int Output::badArgument(const std::string& message) {
    plainFailure(message);
    return finish(2);
}

int Output::error(const std::string& message, int status) {
    plainFailure(message);
    return finish(status);
}

void Output::warn(const std::string& message) {
    endProgress();
    err << "tovarin-host: warning: " << message << std::endl;
    if (json) object["warnings"].push_back(message);
}

void Output::plainFailure(const std::string& message) {
    endProgress();
    err << "tovarin-host: " << message << std::endl;
    if (json) object["error"] = {{"code", nullptr}, {"name", nullptr}, {"message", message}};
}

int Output::finish(int status) {
    endProgress();
    if (json && !finished) out << object.dump() << "\n";
    finished = true;  // one object, whatever follows
    out << std::flush;
    return status;
}

void Output::printField(const std::string& label, const std::string& value) {
    char padded[64];
    std::snprintf(padded, sizeof padded, "%-*s", LabelWidth, label.c_str());
    out << padded << " " << value << std::endl;
}
