/*
 * Renders a focuser's snapshot as HTML and turns the forms posted from it back into work. Each
 * form carries its action in a hidden field, which answers() recognises and read() branches on.
 * Nothing is changed here: read() fills in a FocuserWork for the caller to hand over, and leaves
 * it untouched when it returns a reason for refusing. The page and the posted use of the fit go
 * through the same fit() and coefficientOf(), so both round and judge alike.
 */
#include "alpaca/FocusPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "alpaca/FocusHistoryPlot.h"
#include "alpaca/FocusPointFile.h"
#include "alpaca/FormFields.h"

namespace {

std::string escaped(const std::string& text) { return FocusHistoryPlot::escaped(text); }

std::string number(double value) { return FocuserOptions::numberText(value); }

std::string fixed(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Heading and value go in as markup, so callers escape free text first.
std::string row(const char* id, const std::string& heading, const std::string& value) {
    return "<tr><th>" + heading + "</th><td id=\"" + id + "\">" + value + "</td></tr>\n";
}

// Only the value is escaped; the name, which doubles as the id, and the extra attributes are
// written as given. The names must match those read() looks up.
std::string input(const char* name, const std::string& value, const std::string& extra) {
    return "<input name=\"" + std::string(name) + "\" id=\"" + name + "\" value=\"" +
           escaped(value) + "\" " + extra + ">";
}

// The hidden field named action says what the form is for, while the form's action attribute is
// the address it posts to. The token input and the inside are ready markup and are not escaped.
std::string form(const char* id, const std::string& action, const std::string& tokenInput,
                 const char* what, const std::string& inside) {
    return "<form id=\"" + std::string(id) + "\" method=\"post\" action=\"" + action + "\">\n" +
           tokenInput + "<input type=\"hidden\" name=\"action\" value=\"" + what + "\">\n" +
           inside + "</form>\n";
}

std::string compensationState(const FocuserSnapshot& f) {
    // The order of the tests matters: a missing temperature is reported ahead of whether the
    // client has compensation on, and the reference may be dereferenced only after the test for
    // its absence.
    if (!f.haveTemperature) {
        return f.noSensor ? "not available: the focuser has no temperature sensor"
                          : "not available until the focuser gives a temperature";
    }
    if (!f.tempComp) return "off (a client turns it on with TempComp)";
    if (!f.compensationReference) return "on, from the next reading";
    const auto& r = *f.compensationReference;
    // Reads "on, from 1200 at 10.00 °C", with ", last moved at 11.50 °C" added when that
    // temperature differs from the reference.
    return "on, from " + std::to_string(r.position) + " at " + fixed("%.2f °C", r.temperature) +
           (r.lastMoved != r.temperature ? ", last moved at " + fixed("%.2f °C", r.lastMoved)
                                         : std::string());
}

// A whole number of steps in a form field.
bool wholeField(const FormFields& form, const char* name, long long& out) {
    const auto text = form.find(name, false);
    return text && FocuserOptions::parseWhole(*text, out);
}

bool numberField(const FormFields& form, const char* name, double& out) {
    const auto text = form.find(name, false);
    return text && FocuserOptions::parseNumber(*text, out);
}

}  // namespace

FocusFit::Result FocusPanel::fit(const FocuserSnapshot& focuser) {
    std::vector<FocusFit::Point> points;
    // A snapshot without points gives an empty list, whose fit is not sound and asks for 3 more.
    if (focuser.focusPoints) {
        for (const FocusPoint& p : *focuser.focusPoints) {
            points.push_back({p.temperature, static_cast<double>(p.position)});
        }
    }
    return FocusFit::fit(points);
}

double FocusPanel::coefficientOf(const FocusFit::Result& fit) {
    // A slope of 12.346 becomes 1235 hundredths and so 12.35. The button's label and the option
    // stored both use this value. Call it for a sound fit; otherwise the slope is just its initial
    // 0.
    return std::round(fit.slope * 100) / 100;
}

bool FocusPanel::answers(const std::string& action) {
    return action == OptionsAction || action == UseFitAction || action == ForgetAction;
}

std::string FocusPanel::html(const FocuserSnapshot& f, const std::string& title,
                             Clock::TimePoint now, const std::string& action,
                             const std::string& tokenInput) {
    const FocuserOptions& o = f.options;
    std::string html = "<h2>Backlash and temperature compensation</h2>\n";
    // The sign of the stored backlash is the direction of the final approach: -40 is shown as 40
    // steps inward, and 0 counts as outward. The form shows the size and the direction apart, and
    // read() joins them again.
    const bool outward = o.backlash >= 0;
    html += form(
        "options", action, tokenInput, OptionsAction,
        "<p><label>Backlash " +
            input("backlash", std::to_string(std::abs(o.backlash)),
                  "type=\"number\" min=\"0\" max=\"" +
                      std::to_string(FocuserOptions::LargestBacklash) + "\" step=\"1\"") +
            " steps</label>, every move ending <label><select name=\"approach\" "
            "id=\"approach\"><option value=\"outward\"" +
            (outward ? " selected" : "") + ">outward</option><option value=\"inward\"" +
            (outward ? "" : " selected") +
            ">inward</option></select></label> (0 for none)</p>\n"
            "<p><label>Temperature coefficient " +
            input("coefficient", number(o.stepsPerDegree), "type=\"number\" step=\"any\"") +
            " steps per °C the temperature rises</label></p>\n<p><label>Dead band " +
            input("deadband", number(o.deadBandDegrees),
                  "type=\"number\" min=\"0\" max=\"" + number(FocuserOptions::WidestDeadBand) +
                      "\" step=\"any\"") +
            " °C</label>, <label>temperature averaged over " +
            input("averaging", number(o.averagingMinutes),
                  "type=\"number\" min=\"0\" max=\"" +
                      number(FocuserOptions::LongestAveragingMinutes) + "\" step=\"any\"") +
            " minutes</label></p>\n<p><label><input type=\"checkbox\" name=\"keep\" id=\"keep\" "
            "value=\"true\"" +
            (o.keepTempComp ? " checked" : "") +
            "> TempComp after a restart as a client last left it</label></p>\n"
            "<button type=\"submit\">Store</button>\n");
    // The state is always shown; the rows after it appear only when there is something to say.
    html += "<table>\n" + row("tempcomp", "Compensation", escaped(compensationState(f)));
    if (f.averagedTemperature) {
        html += row("averaged", "Averaged temperature", fixed("%.2f °C", *f.averagedTemperature));
    }
    if (!f.approachNote.empty()) html += row("approach-note", "Backlash", escaped(f.approachNote));
    if (!f.optionsNote.empty()) html += row("options-note", "Options", escaped(f.optionsNote));
    html += "</table>\n";

    html += "<h2>Position and temperature</h2>\n<div id=\"plot\">\n";
    FocusHistoryPlot::Frame frame;
    frame.title = title;
    frame.hours = PlotHours;
    // A snapshot without history is drawn as an empty plot, so the section keeps its place on the
    // page.
    html += FocusHistoryPlot::svg(f.history ? *f.history : std::vector<FocusHistoryRecord>{}, now,
                                  frame);
    html += "</div>\n";

    html +=
        "<h2>Focus points</h2>\n<p>Where a client left the focuser standing for a while "
        "after moving it (the end of an autofocus run), with the averaged temperature then; "
        "kept across restarts.</p>\n";
    const FocusFit::Result r = fit(f);
    // Slope and error mean something only for a sound fit, so the button to use them is offered
    // only then.
    if (r.sound()) {
        html += "<p id=\"fit\">" +
                escaped(fixed("%.2f", r.slope) + " ± " + fixed("%.2f", r.slopeError) +
                        " steps per °C from " + std::to_string(r.points) + " focus points over " +
                        fixed("%.1f °C", r.spread)) +
                "</p>\n";
        html += form("use-fit", action, tokenInput, UseFitAction,
                     "<button type=\"submit\">Use " + escaped(number(coefficientOf(r))) +
                         " steps per °C as the coefficient</button>\n");
    } else {
        // With a single point this reads "No coefficient yet: 2 more focus points (1 so far)."
        html += "<p id=\"fit\">" +
                escaped("No coefficient yet: " + FocusFit::needs(r) + " (" +
                        std::to_string(r.points) + " so far).") +
                "</p>\n";
    }
    if (f.focusPoints && !f.focusPoints->empty()) {
        html +=
            "<table id=\"points\">\n<tr><th>When (UTC)</th><th>Position</th>"
            "<th>Temperature</th></tr>\n";
        const auto& points = *f.focusPoints;
        const int listed = std::min<int>(PointsListed, static_cast<int>(points.size()));
        for (int i = 0; i < listed; ++i) {
            // Counts back from the end, so the newest comes first as long as points are kept
            // oldest first. Of 20 points, indexes 19 down to 8 are listed and the line below the
            // table counts 8 older.
            const FocusPoint& p = points[points.size() - 1 - static_cast<std::size_t>(i)];
            html += "<tr><td>" + escaped(FocusPointFile::utcText(p.when)) + "</td><td>" +
                    std::to_string(p.position) + "</td><td>" + fixed("%.2f °C", p.temperature) +
                    "</td></tr>\n";
        }
        html += "</table>\n";
        if (points.size() > static_cast<std::size_t>(listed)) {
            html += "<p>and " + std::to_string(points.size() - listed) + " older.</p>\n";
        }
        // Offered only when there are points to forget. The box starts unticked, and read()
        // refuses the form without it.
        html += form("forget", action, tokenInput, ForgetAction,
                     "<label><input type=\"checkbox\" name=\"sure\" value=\"yes\"> the optics "
                     "have changed: these points hold no more</label>\n<button "
                     "type=\"submit\">Forget the focus points</button>\n");
    }
    if (!f.focusNote.empty()) html += "<p id=\"focus-note\">" + escaped(f.focusNote) + "</p>\n";
    return html;
}

std::string FocusPanel::read(const std::string& action, const FormFields& form,
                             const FocuserSnapshot& focuser, FocuserWork& handed) {
    if (action == ForgetAction) {
        // A browser leaves an unticked box out of the form, so a missing field means no consent.
        if (form.find("sure", false).value_or("") != "yes") {
            return "Nothing was forgotten: tick the box to say the focus points hold no more.";
        }
        handed.kind = FocuserWork::Kind::ForgetFocusPoints;
        return "";
    }
    // Starts from the present options, so that using the fit changes the coefficient and leaves
    // the rest as it was.
    FocuserOptions o = focuser.options;
    if (action == UseFitAction) {
        // Fitted anew from the snapshot, not taken from the form: the points may have changed
        // since the page was drawn, and may no longer give a sound fit.
        const FocusFit::Result r = fit(focuser);
        if (!r.sound()) return "No coefficient to use yet: " + FocusFit::needs(r) + ".";
        o.stepsPerDegree = coefficientOf(r);
        handed.kind = FocuserWork::Kind::StoreOptions;
        handed.options = o;
        return "";
    }
    long long steps = 0;
    double coefficient = 0;
    double band = 0;
    double averaging = 0;
    // A minus sign is refused because the direction comes from its own field; accepted, it would
    // turn the chosen approach round.
    if (!wholeField(form, "backlash", steps) || steps < 0) {
        return "Not stored: the backlash is a whole number of steps, 0 or more.";
    }
    // A form without this field counts as outward, but any other word is refused.
    const std::string approach = form.find("approach", false).value_or("outward");
    if (approach != "outward" && approach != "inward") {
        return "Not stored: the final approach is outward or inward.";
    }
    // 40 steps inward become -40, the form in which the options keep them.
    const long long backlash = approach == "inward" ? -steps : steps;
    if (!numberField(form, "coefficient", coefficient)) {
        return "Not stored: the temperature coefficient is a number of steps per °C.";
    }
    if (!numberField(form, "deadband", band)) return "Not stored: the dead band is a number.";
    if (!numberField(form, "averaging", averaging)) {
        return "Not stored: the averaging window is a number of minutes.";
    }
    // The fields have parsed by now; this asks whether their values are acceptable. The first
    // refusal in this order is the one reported, and nothing is stored, not even the fields that
    // passed.
    for (const std::string& why :
         {FocuserOptions::backlashRefusal(backlash),
          FocuserOptions::coefficientRefusal(coefficient), FocuserOptions::deadBandRefusal(band),
          FocuserOptions::averagingRefusal(averaging)}) {
        if (!why.empty()) return "Not stored: " + why + ".";
    }
    // Narrowed to int only now, after backlashRefusal has seen the full long long; cast earlier, a
    // huge number could wrap into an acceptable one.
    o.backlash = static_cast<int>(backlash);
    o.stepsPerDegree = coefficient;
    o.deadBandDegrees = band;
    o.averagingMinutes = averaging;
    // An unticked box is not sent, so a missing field turns this off and does not keep the earlier
    // setting.
    o.keepTempComp = form.find("keep", false).value_or("") == "true";
    // Kind and options are set together, once nothing can be refused any more.
    handed.kind = FocuserWork::Kind::StoreOptions;
    handed.options = o;
    return "";
}
