#pragma once

#include <cstdint>
#include <string>

#include "alpaca/FocusFit.h"
#include "alpaca/FocuserSnapshot.h"
#include "alpaca/FocuserWork.h"
#include "services/Clock.h"

class FormFields;

// The part of a focuser's setup page that is about focus: its options as a
// form (the backlash as steps and a direction of final approach, the
// temperature coefficient, dead band and averaging window, and whether
// TempComp outlives a restart), the state of compensation, the plot of the
// last hours, and the focus points kept with the coefficient they fit to,
// with a button that makes it the coefficient. Plain HTML and an inline SVG,
// no script; and the forms it posts, read into the work for the owner.
class FocusPanel {
public:
    // Form actions this panel answers.
    static constexpr char OptionsAction[] = "options";
    static constexpr char UseFitAction[] = "use-fit";
    static constexpr char ForgetAction[] = "forget-points";
    // How far back the plot reaches.
    static constexpr double PlotHours = 6;
    // The focus points listed under the fit, newest first.
    static constexpr int PointsListed = 12;

    // The panel for `focuser` at `now` (the owner's clock) and `wallNow`
    // (seconds since 1970 UTC); each form posts to `action` with `tokenInput`.
    static std::string html(const FocuserSnapshot& focuser, const std::string& title,
                            Clock::TimePoint now, const std::string& action,
                            const std::string& tokenInput);
    static bool answers(const std::string& action);
    // Reads the form posted for `action` into `handed`: "" when it is work
    // to hand over, otherwise why nothing was done (a sentence, for the page).
    static std::string read(const std::string& action, const FormFields& form,
                            const FocuserSnapshot& focuser, FocuserWork& handed);

    // The fit of the focus points kept.
    static FocusFit::Result fit(const FocuserSnapshot& focuser);
    // The fit's slope as the coefficient it makes: to a hundredth of a step.
    static double coefficientOf(const FocusFit::Result& fit);
};
