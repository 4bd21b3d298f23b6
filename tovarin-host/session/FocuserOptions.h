#pragma once

#include <string>
#include <vector>

class SettingsStore;

// What a person sets for one focuser besides its port, kept with the port in
// the settings file: the play in its gears, and how the server follows the
// temperature with it. The command line's move and goto take the backlash;
// the server takes them all. A value that is not stored is the default, so
// a file from before these options still means what it did.
class FocuserOptions {
public:
    // Beside the port the plug-in keeps.
    static constexpr char Section[] = "Tovarin";
    static constexpr char BacklashKey[] = "Backlash";
    static constexpr char CoefficientKey[] = "TemperatureCoefficient";
    static constexpr char DeadBandKey[] = "TemperatureDeadband";
    static constexpr char AveragingKey[] = "TemperatureAveragingMinutes";
    static constexpr char KeepTempCompKey[] = "TempCompAfterRestart";
    static constexpr char TempCompKey[] = "TempComp";

    // Beyond these no focuser's mechanics or optics lie; a value past one is
    // a typing slip.
    static constexpr int LargestBacklash = 100000;
    static constexpr double SteepestCoefficient = 10000;
    static constexpr double WidestDeadBand = 10;
    static constexpr double LongestAveragingMinutes = 60;

    // Signed, in steps: positive, every move ends moving outward, a move
    // inward going this far below its target first; negative, inward; 0, none.
    int backlash = 0;
    // Steps to move per degree Celsius the temperature rises; signed.
    double stepsPerDegree = 0;
    // No compensating move for a change smaller than this since the last one.
    double deadBandDegrees = 0.5;
    // The readings compensation follows are averaged over this long.
    double averagingMinutes = 5;
    // TempComp as a client left it is taken up again when the server starts.
    bool keepTempComp = false;
    // TempComp as last set (read back only with keepTempComp).
    bool tempComp = false;

    // The options stored in `store`. A value that makes no sense there (a
    // hand-edited file) is left at its default, with a line in `problems`
    // saying which and what was used instead.
    static FocuserOptions read(SettingsStore& store, std::vector<std::string>& problems);
    // Stores every value that differs from `before` (the options as read):
    // 0, or the store's code for the first that could not be written.
    int write(SettingsStore& store, const FocuserOptions& before) const;

    // Why each value may not be taken ("" when it may), in a person's words,
    // for the setup page, the command line and the settings file alike.
    static std::string backlashRefusal(long long steps);
    static std::string coefficientRefusal(double stepsPerDegree);
    static std::string deadBandRefusal(double degrees);
    static std::string averagingRefusal(double minutes);

    // A decimal number as people write one: digits, a point, a sign, an
    // exponent; never "nan", "inf" or hexadecimal. False for anything else.
    static bool parseNumber(const std::string& text, double& out);
    // A whole decimal, optionally signed, within long long.
    static bool parseWhole(const std::string& text, long long& out);
    // `value` with as few digits as give it back exactly ("0.5", "-12.25").
    static std::string numberText(double value);

    bool operator==(const FocuserOptions& o) const;
    bool operator!=(const FocuserOptions& o) const { return !(*this == o); }
};
