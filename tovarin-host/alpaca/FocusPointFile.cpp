/*
 * Reads and writes focus points as CSV text, one point a line, with dates as UTC. Loading goes
 * line by line through parseUtc and the number parsers of FocuserOptions, while saving builds the
 * whole text with utcText and hands it to SettingsFile. The two calendar helpers are each other's
 * inverse, and parseUtc leans on that to refuse dates that do not exist.
 */
#include "alpaca/FocusPointFile.h"

#include <cstdio>
#include <sstream>

#include "services/SettingsFile.h"
#include "session/FocuserOptions.h"

namespace {

// The leading # makes load pass over this line as a comment.
constexpr char Heading[] = "# when (UTC), position (steps), averaged temperature (°C)\n";

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so January and February belong to the year before and a leap day
    // comes last. 2026-05-01 gives era 5, yoe 26, doy 61 and doe 9557, so 730485 + 9557 - 719468 =
    // day 20574.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes daysFromCivil: day 20574 gives yoe 26, doy 61 and mp 2, hence month 5, day 1, year 2026.
// The year goes up by one for January and February, which were counted with the year before.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

std::string FocusPointFile::besideSettings(const std::string& settingsPath, unsigned device) {
    const auto slash = settingsPath.find_last_of("/\\");
    const auto dot = settingsPath.rfind('.');
    // A dot before the last slash belongs to a directory, so "/etc/app.d/settings" has no
    // extension and becomes "/etc/app.d/settings.focus-points.csv".
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (extension ? settingsPath.substr(0, dot) : settingsPath) + ".focus-points" +
           (device == 0 ? std::string() : "." + std::to_string(device)) + ".csv";
}

bool FocusPointFile::load(const std::string& path, std::vector<FocusPoint>& points,
                          std::string& problem) {
    points.clear();
    problem.clear();
    std::string text;
    std::string why;
    bool missing = false;
    if (!SettingsFile::read(path, text, why, missing)) {
        // No file yet is an empty list and a success, with problem left empty.
        if (missing) return true;
        problem = why;
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    int skipped = 0;
    int firstSkipped = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto first = line.find(',');
        // Searching on from npos + 1 would start again at 0, so a line without a comma keeps npos
        // for both and fails the check below.
        const auto second = first == std::string::npos ? first : line.find(',', first + 1);
        FocusPoint p;
        long long position = 0;
        // The test of second comes first because the substr calls need both commas. The upper
        // bound on position lets the cast to int below keep its value.
        const bool good =
            second != std::string::npos && parseUtc(line.substr(0, first), p.when) &&
            FocuserOptions::parseWhole(line.substr(first + 1, second - first - 1), position) &&
            position >= 0 && position <= 99999999 &&
            FocuserOptions::parseNumber(line.substr(second + 1), p.temperature);
        if (!good) {
            if (skipped++ == 0) firstSkipped = number;
            continue;
        }
        p.position = static_cast<int>(position);
        points.push_back(p);
    }
    if (skipped > 0) {
        problem = path + ":" + std::to_string(firstSkipped) + ": " + std::to_string(skipped) +
                  (skipped == 1 ? " line that is" : " lines that are") +
                  " no focus point (when,position,temperature) left out";
    }
    return true;
}

bool FocusPointFile::save(const std::string& path, const std::vector<FocusPoint>& points,
                          std::string& failure) {
    std::string body = Heading;
    for (const FocusPoint& p : points) {
        body += utcText(p.when) + "," + std::to_string(p.position) + "," +
                FocuserOptions::numberText(p.temperature) + "\n";
    }
    // The file is this focuser's owner's alone: what it holds now gives way whole.
    return SettingsFile::update(
        path,
        [&body](const std::string&, bool, std::string& out, std::string&) {
            out = body;
            return true;
        },
        failure);
}

std::string FocusPointFile::utcText(std::int64_t seconds) {
    // Rounds down, not towards zero, so times before 1970 keep a positive time of day: -1 gives
    // day -1 and rest 86399, 1969-12-31T23:59:59Z.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t rest = seconds - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civilFromDays(days, y, m, d);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y),
                  m, d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return text;
}

bool FocusPointFile::parseUtc(const std::string& text, std::int64_t& seconds) {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    unsigned hh = 0;
    unsigned mm = 0;
    unsigned ss = 0;
    char zone = 0;
    int used = 0;
    // %n is not counted in sscanf's result, so seven fields plus used == 20 means the pattern took
    // the text to its end.
    if (text.size() != 20 ||
        std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c%n", &y, &m, &d, &hh, &mm, &ss, &zone,
                    &used) != 7 ||
        used != 20 || zone != 'Z') {
        return false;
    }
    if (m < 1 || m > 12 || d < 1 || d > 31 || hh > 23 || mm > 59 || ss > 59) return false;
    // Set even when the comparison below fails: 2026-02-30 comes back as 2026-03-02 and gives
    // false, so seconds counts for nothing then.
    seconds = daysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
    // No 30th of February: the date must come back as written.
    return utcText(seconds).compare(0, 10, text, 0, 10) == 0;
}
