/*
 * Turns a command's results into aligned label lines or into a single JSON object, as the json
 * flag decides. In JSON mode add() collects keys with values already encoded as JSON, and finish()
 * prints them together, so a command has to end in finish() or in one of the failure calls, which
 * go through it. In text mode a field is printed at once. barShown records that a progress bar
 * still holds the current line, and notes, failures and finish() close that line before they
 * write.
 */
#include "Output.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "StatusText.h"

namespace {

constexpr int LabelWidth = 14;
constexpr int BarWidth = 40;

}  // namespace

std::string Output::jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

void printField(const std::string& label, const std::string& value) {
    std::printf("%-*s %s\n", LabelWidth, label.c_str(), value.c_str());
}

}  // namespace

Output::Output(bool asJson) : json(asJson), terminal(::isatty(STDOUT_FILENO) == 1) {}

void Output::field(const std::string& key, const std::string& label, const std::string& value) {
    if (json) return add(key, jsonString(value));
    printField(label, value);
}

void Output::field(const std::string& key, const std::string& label, int value) {
    if (json) return add(key, std::to_string(value));
    printField(label, std::to_string(value));
}

void Output::field(const std::string& key, const std::string& label, bool value) {
    if (json) return add(key, value ? "true" : "false");
    printField(label, value ? "yes" : "no");
}

void Output::field(const std::string& key, const std::string& label, double value,
                   const std::string& text) {
    if (json) {
        char number[32];
        std::snprintf(number, sizeof number, "%.1f", value);
        // JSON has no form for NaN or infinity, so such a value goes out as null.
        return add(key, std::isfinite(value) ? number : "null");
    }
    printField(label, text);
}

void Output::raw(const std::string& key, const std::string& value) {
    if (json) add(key, value);
}

void Output::note(const std::string& text) {
    if (json) return;
    endProgress();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void Output::progress(int from, int now, int to) {
    if (json) return;
    const double whole = std::abs(to - from);
    // From 100 to 300, standing at 150, the share is 50 / 200 = 0.25 and fills 10 of the 40 cells.
    // A move of no length counts as complete, which also avoids dividing by zero.
    double share = whole > 0 ? std::abs(now - from) / whole : 1.0;
    // An overshoot would otherwise make BarWidth - filled negative, and std::string would take
    // that as a huge length.
    share = share > 1.0 ? 1.0 : share;
    if (terminal) {
        const int filled = static_cast<int>(share * BarWidth + 0.5);
        // The carriage return redraws the same line, and the trailing blanks cover digits left by
        // a longer position.
        std::printf("\r[%s%s] %3d%%  position %d   ", std::string(filled, '#').c_str(),
                    std::string(BarWidth - filled, '.').c_str(),
                    static_cast<int>(share * 100 + 0.5), now);
        std::fflush(stdout);
        barShown = true;
        return;
    }
    // Not a terminal: a line at most every quarter second, and the last one.
    const auto t = std::chrono::steady_clock::now();
    if (now != to && t - lastLine < std::chrono::milliseconds(250)) return;
    lastLine = t;
    std::printf("position %d (%d%%)\n", now, static_cast<int>(share * 100 + 0.5));
    std::fflush(stdout);
}

void Output::endProgress() {
    if (!barShown) return;
    std::printf("\n");
    barShown = false;
}

int Output::failure(int code, const std::string& message) {
    endProgress();
    std::fprintf(stderr, "tovarin-host: %s: %s\n", message.c_str(), statusText(code).c_str());
    if (json) {
        add("error", "{\"code\": " + std::to_string(code) +
                         ", \"message\": " + jsonString(message + ": " + statusText(code)) + "}");
    }
    return finish(1);
}

int Output::badArgument(const std::string& message) {
    plainFailure(message);
    return finish(2);
}

int Output::error(const std::string& message) {
    plainFailure(message);
    return finish(1);
}

void Output::plainFailure(const std::string& message) {
    endProgress();
    std::fprintf(stderr, "tovarin-host: %s\n", message.c_str());
    if (json) add("error", "{\"code\": null, \"message\": " + jsonString(message) + "}");
}

int Output::finish(int status) {
    endProgress();
    if (json && !finished) {
        std::string object = "{";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) object += ", ";
            object += jsonString(fields[i].first) + ": " + fields[i].second;
        }
        std::printf("%s}\n", object.c_str());
    }
    finished = true;  // one object, whatever follows
    std::fflush(stdout);
    return status;
}

void Output::add(const std::string& key, std::string value) {
    // A repeated key replaces the earlier value in its old place, so the object never holds a name
    // twice.
    for (auto& f : fields) {
        if (f.first == key) {
            f.second = std::move(value);
            return;
        }
    }
    fields.emplace_back(key, std::move(value));
}
