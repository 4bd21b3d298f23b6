/*
 * Loads the focuser's settings from a store, checks each against its range, and writes back those
 * that changed. Reading starts from a fresh object: a missing setting leaves its value alone, and
 * one that does not parse or is out of range does too, but adds a sentence to the caller's list of
 * problems. The range checks share one convention, an empty string for an acceptable value and
 * otherwise the reason it is refused. Numbers are stored in a form that parses back to the same
 * double, so saving and loading does not shift them.
 */
#include "session/FocuserOptions.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "SettingsStore.h"

namespace {

// Wide enough for any number a person types, and for the file's longest line of one.
constexpr int ValueBytes = 128;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The stored text, or "" when there is none.
std::string stored(SettingsStore& store, const char* key) {
    // A value of nothing but blanks is trimmed to "" and so counts as not set, without a problem
    // being reported.
    char value[ValueBytes] = "";
    store.readString(FocuserOptions::Section, key, "", value, sizeof value);
    return trimmed(value);
}

std::string problem(const char* key, const std::string& text, const std::string& why,
                    const std::string& used) {
    return std::string(key) + " = " + text + " in the settings file: " + why + "; " + used +
           " is used";
}

// On entry value holds the default, which stays and is named in the problem when the text is
// refused. The range check runs only on text that parsed, so n is never judged unset.
void readNumber(SettingsStore& store, const char* key, double& value,
                std::string (*refusal)(double), std::vector<std::string>& problems) {
    const std::string text = stored(store, key);
    if (text.empty()) return;
    double n = 0;
    const std::string why = !FocuserOptions::parseNumber(text, n) ? "not a number" : refusal(n);
    if (why.empty()) {
        value = n;
    } else {
        problems.push_back(problem(key, text, why, FocuserOptions::numberText(value)));
    }
}

void readFlag(SettingsStore& store, const char* key, bool& value,
              std::vector<std::string>& problems) {
    const std::string text = stored(store, key);
    if (text.empty()) return;
    std::string lower;
    // Only ASCII capitals are lowered, whatever the locale: 'Y' (89) becomes 'y' (121), so "Yes"
    // and "TRUE" are understood.
    for (char c : text) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (lower == "true" || lower == "1" || lower == "yes") {
        value = true;
    } else if (lower == "false" || lower == "0" || lower == "no") {
        value = false;
    } else {
        problems.push_back(problem(key, text, "not true or false", value ? "true" : "false"));
    }
}

std::string range(const char* what, double low, double high, const char* unit) {
    return what + std::string(" runs from ") + FocuserOptions::numberText(low) + " to " +
           FocuserOptions::numberText(high) + unit;
}

}  // namespace

FocuserOptions FocuserOptions::read(SettingsStore& store, std::vector<std::string>& problems) {
    FocuserOptions o;
    const std::string backlash = stored(store, BacklashKey);
    if (!backlash.empty()) {
        // Held wide until the range is checked: 3000000000 does not fit an int, but here it
        // reaches the check intact and is refused instead of wrapping round. The cast below relies
        // on that order.
        long long steps = 0;
        const std::string why =
            !parseWhole(backlash, steps) ? "not a whole number of steps" : backlashRefusal(steps);
        if (why.empty()) {
            o.backlash = static_cast<int>(steps);
        } else {
            problems.push_back(problem(BacklashKey, backlash, why, "0"));
        }
    }
    readNumber(store, CoefficientKey, o.stepsPerDegree, coefficientRefusal, problems);
    readNumber(store, DeadBandKey, o.deadBandDegrees, deadBandRefusal, problems);
    readNumber(store, AveragingKey, o.averagingMinutes, averagingRefusal, problems);
    readFlag(store, KeepTempCompKey, o.keepTempComp, problems);
    readFlag(store, TempCompKey, o.tempComp, problems);
    return o;
}

// Stops at the first key the store fails to write and returns its code; keys before it are already
// written, later ones are not. Unchanged keys are skipped, so text that was refused on reading
// stays in the file until that setting is given another value.
int FocuserOptions::write(SettingsStore& store, const FocuserOptions& before) const {
    auto put = [&](bool changed, const char* key, const std::string& text) {
        return changed ? store.writeString(Section, key, text.c_str()) : 0;
    };
    if (int rc = put(backlash != before.backlash, BacklashKey, std::to_string(backlash))) {
        return rc;
    }
    if (int rc = put(stepsPerDegree != before.stepsPerDegree, CoefficientKey,
                     numberText(stepsPerDegree))) {
        return rc;
    }
    if (int rc = put(deadBandDegrees != before.deadBandDegrees, DeadBandKey,
                     numberText(deadBandDegrees))) {
        return rc;
    }
    if (int rc = put(averagingMinutes != before.averagingMinutes, AveragingKey,
                     numberText(averagingMinutes))) {
        return rc;
    }
    if (int rc = put(keepTempComp != before.keepTempComp, KeepTempCompKey,
                     keepTempComp ? "true" : "false")) {
        return rc;
    }
    return put(tempComp != before.tempComp, TempCompKey, tempComp ? "true" : "false");
}

std::string FocuserOptions::backlashRefusal(long long steps) {
    if (steps >= -LargestBacklash && steps <= LargestBacklash) return "";
    return "the backlash runs from -" + std::to_string(LargestBacklash) + " to " +
           std::to_string(LargestBacklash) + " steps";
}

// The limit applies to the size alone, so either sign is accepted; infinities and NaN are refused
// here too, for values that did not come through parseNumber.
std::string FocuserOptions::coefficientRefusal(double stepsPerDegree) {
    if (std::isfinite(stepsPerDegree) && std::fabs(stepsPerDegree) <= SteepestCoefficient) {
        return "";
    }
    return range("the temperature coefficient", -SteepestCoefficient, SteepestCoefficient,
                 " steps per °C");
}

std::string FocuserOptions::deadBandRefusal(double degrees) {
    if (std::isfinite(degrees) && degrees >= 0 && degrees <= WidestDeadBand) return "";
    return range("the dead band", 0, WidestDeadBand, " °C");
}

std::string FocuserOptions::averagingRefusal(double minutes) {
    if (std::isfinite(minutes) && minutes >= 0 && minutes <= LongestAveragingMinutes) return "";
    return range("the averaging window", 0, LongestAveragingMinutes, " minutes");
}

// Leaves out untouched when it returns false.
bool FocuserOptions::parseNumber(const std::string& raw, double& out) {
    const std::string text = trimmed(raw);
    // strtod by itself would also take "inf", "nan" and hexadecimal such as "0x10"; this character
    // check shuts them out.
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double n = std::strtod(text.c_str(), &end);
    // Text made of allowed characters can still be malformed: "1.5-" stops at the last '-', and
    // "e" converts nothing, so end is not at the terminator. "1e999" overflows and is refused by
    // ERANGE.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(n)) return false;
    out = n;
    return true;
}

bool FocuserOptions::parseWhole(const std::string& raw, long long& out) {
    const std::string text = trimmed(raw);
    // Index of the first digit, past one optional sign. For "-" it is 1, equal to the size, and
    // for "" it is 0, so both are refused as having no digits.
    const std::size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (digits == text.size() ||
        text.find_first_not_of("0123456789", digits) != std::string::npos) {
        return false;
    }
    errno = 0;
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    out = n;
    return true;
}

// The shortest text that reads back as the same double: 0.25 needs two digits, and 17 are enough
// for any finite value. Exponent form can result, since 100 already matches at one digit as
// "1e+02", so parseNumber must go on accepting 'e' and '+'.
std::string FocuserOptions::numberText(double value) {
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

// Doubles are compared exactly, which holds across a save and load because numberText loses
// nothing.
bool FocuserOptions::operator==(const FocuserOptions& o) const {
    return backlash == o.backlash && stepsPerDegree == o.stepsPerDegree &&
           deadBandDegrees == o.deadBandDegrees && averagingMinutes == o.averagingMinutes &&
           keepTempComp == o.keepTempComp && tempComp == o.tempComp;
}
