#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alpaca/FocusPoint.h"

// The focus points a focuser keeps across restarts, in a small text file
// beside the settings file, a line each, oldest first, that a person can
// read and edit:
//
//     # when (UTC), position (steps), averaged temperature (°C)
//     2026-05-01T22:10:00Z,30012,11.53
//
// It is replaced whole and atomically, as the settings file is; a line that
// makes no sense is left out and said, never the reason to lose the rest.
class FocusPointFile {
public:
    // The file kept beside the settings file `settingsPath` for focuser
    // `device` (for ".../settings.ini", ".../settings.focus-points.csv" for
    // the first, ".../settings.focus-points.1.csv" for the next).
    static std::string besideSettings(const std::string& settingsPath, unsigned device = 0);

    // The points in the file (none when there is no file). False, with
    // `problem` set, when it cannot be read; lines left out are said in
    // `problem` too, with the points read all the same.
    static bool load(const std::string& path, std::vector<FocusPoint>& points,
                     std::string& problem);
    // Replaces the file with `points`: false, with `failure` saying why,
    // when the old file stays.
    static bool save(const std::string& path, const std::vector<FocusPoint>& points,
                     std::string& failure);

    // "2026-05-01T22:10:00Z" for its seconds since 1970, and back (false for
    // anything else).
    static std::string utcText(std::int64_t seconds);
    static bool parseUtc(const std::string& text, std::int64_t& seconds);
};
