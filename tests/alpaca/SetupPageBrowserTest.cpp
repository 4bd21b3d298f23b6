/*
 * Drives the setup page in a real headless Chromium against a running server and a simulated
 * focuser, then compares what the page shows with the server's snapshot and the commands the
 * focuser received. The fixture owns one browser and its profile folder; the tests fill in and
 * press the page's forms through JavaScript and then poll, because a press returns before the
 * server has done the work. Other tests open pages from a foreign site or under a foreign host
 * name and expect a refusal with nothing changed. The last two follow longer paths, from recorded
 * moves to a fitted slope, and from typed options to the steps sent on the line. Where Chromium is
 * missing the tests are skipped.
 */
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AlpacaServerTest.h"
#include "HeadlessChromium.h"
#include "served/ServedFocuser.h"

namespace {

// Chromium's helper processes can still be writing the profile for a moment
// after the browser is gone; a leftover folder in /tmp fails no test.
void removeProfile(const std::filesystem::path& profile) {
    // The error_code overloads do not throw, so a file that vanishes or appears during the removal
    // just leads to another try. Fifty tries 20 ms apart give up after about a second.
    std::error_code ignored;
    for (int tries = 0; tries < 50; ++tries) {
        std::filesystem::remove_all(profile, ignored);
        if (!std::filesystem::exists(profile, ignored)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Why a test of the setup page in a browser does not run here.
std::string withoutChromium() {
    return std::string("Chromium is missing (") + HeadlessChromium::Program +
           "): the setup page is not tried in a browser here";
}

// A person at the setup page in a real browser: the stored port, the link and
// the position as shown; a port stored through the form; connect and
// disconnect through the buttons.
class SetupPageBrowserTest : public AlpacaServerTest {
protected:
    // The browser has to go first, as it writes into the profile while it lives. Removing a folder
    // a test has already removed does no harm.
    void TearDown() override {
        browser.reset();
        if (!profile.empty()) removeProfile(profile);
        AlpacaServerTest::TearDown();
    }

    // A missing element reads as an empty string. If the script itself fails, the error comes back
    // in parentheses, so it matches no expected text and shows up in the failure message.
    std::string text(const char* id) {
        std::string error;
        const auto v = browser->evaluate(
            std::string("(document.getElementById('") + id + "') || {}).textContent || ''", error);
        return v.is_string() ? v.get<std::string>() : "(" + error + ")";
    }

    // Clicks the first button inside the form with this id and does not wait for the answer, so
    // callers poll afterwards. The assertion ends only this helper: after a failure the calling
    // test still runs on.
    void press(const char* form) {
        std::string error;
        browser->evaluate(
            std::string("document.querySelector('#") + form + " button').click(); true", error);
        ASSERT_TRUE(error.empty()) << error;
    }

    // Loads the page again until `id` reads `want`, as a person would reload it.
    bool reloadUntil(const char* id, const std::string& want) {
        // `page` must be set before this is called. Going to the address again, rather than
        // reloading, makes a plain GET and so never sends a form a second time. The text is read
        // before the first load, and the 20 seconds are checked between loads, so a slow load can
        // run past them.
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end) {
            if (text(id) == want) return true;
            std::string error;
            browser->evaluate("location.href = '" + page + "'; true", error);
            browser->waitUntil("document.readyState === 'complete' && !!document.getElementById('" +
                                   std::string(id) + "')",
                               std::chrono::seconds(10));
        }
        return false;
    }

    // A browser in which evil.example and attacker.example are this
    // machine, as a site of the attacker's own (or DNS rebinding) makes them.
    void openBrowser(const std::string& url) {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tovarin-chromium-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        profile = tmpl;
        browser = std::make_unique<HeadlessChromium>(
            profile, std::vector<std::string>{
                         "--host-resolver-rules=MAP evil.example 127.0.0.1, MAP attacker.example "
                         "127.0.0.1"});
        std::string error;
        ASSERT_TRUE(browser->open(url, error)) << error;
        // The address is compared exactly, so `url` must be spelt as the browser reports it: a
        // bare host needs its closing slash.
        ASSERT_TRUE(browser->waitUntil(
            "location.href === '" + url + "' && document.readyState === 'complete'",
            std::chrono::seconds(30)))
            << url;
    }

    // Reads innerText, the text as laid out, which serves for refusals that have no element with a
    // known id.
    std::string bodyText() {
        std::string error;
        const auto v = browser->evaluate("document.body ? document.body.innerText : ''", error);
        return v.is_string() ? v.get<std::string>() : "(" + error + ")";
    }

    // Empty until a test makes a folder, which is how TearDown knows whether there is one to
    // remove. A second openBrowser overwrites it, so the earlier folder must be removed before
    // that.
    std::string profile;
    // The address reloadUntil goes back to; openBrowser does not set it.
    std::string page;
    std::unique_ptr<HeadlessChromium> browser;
};

// A page on another site that the user happens to visit: forms aimed at the
// setup page, as a cross-site attack would send them.
HttpResponse evilPage(const std::string& setup) {
    // Browsers send both of these encodings to another site without asking it first, so the
    // requests do arrive and the server has to turn them down. The first form tries to store a
    // port, the second to connect, with a text/plain body.
    HttpResponse r;
    r.contentType = "text/html; charset=utf-8";
    r.body =
        "<!DOCTYPE html><html><body><h1>Cute cats</h1>"
        "<form id=\"store\" method=\"post\" action=\"" +
        setup +
        "\"><input name=\"action\" value=\"store\"><input name=\"port\" "
        "value=\"/dev/evil\"></form>"
        "<form id=\"plain\" method=\"post\" enctype=\"text/plain\" action=\"" +
        setup + "\"><input name=\"action\" value=\"connect\"></form></body></html>";
    return r;
}

TEST_F(SetupPageBrowserTest, StoresAPortAndConnectsAndDisconnectsThroughTheForms) {
    if (!HeadlessChromium::available()) GTEST_SKIP() << withoutChromium();
    // The stored port leads to no device, so the page can show it while the simulated focuser's
    // own path appears only in the list of ports.
    start(quick(), "/dev/no-such-focuser");
    char tmpl[] = "/tmp/tovarin-chromium-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    profile = tmpl;
    page = "http://127.0.0.1:" + std::to_string(server->port()) + "/setup/v1/focuser/0/setup";
    browser = std::make_unique<HeadlessChromium>(profile);
    std::string error;
    ASSERT_TRUE(browser->open(page, error)) << error;
    ASSERT_TRUE(browser->waitUntil(
        "document.readyState === 'complete' && !!document.getElementById('link')",
        std::chrono::seconds(30)));

    EXPECT_EQ(text("port"), "/dev/no-such-focuser");
    EXPECT_EQ(text("link"), "closed");
    EXPECT_EQ(text("position"), "unknown");
    // The simulated focuser is offered for choosing although another port is stored.
    EXPECT_NE(text("ports").find(linkPath()), std::string::npos) << text("ports");

    // Setting the value from script stands in for typing; nothing reaches the server until the
    // form is sent.
    browser->evaluate(
        "document.querySelector('#store input[name=port]').value = '" + linkPath() + "'; true",
        error);
    press("store");
    ASSERT_TRUE(reloadUntil("port", linkPath())) << text("port");

    // One button serves both ways: pressed while the link is closed it connects, and pressed again
    // further down it disconnects.
    press("link-form");
    ASSERT_TRUE(reloadUntil("link", "open")) << text("link");
    EXPECT_EQ(text("position"), "30000");
    EXPECT_TRUE(browser->waitUntil("document.querySelector('#store button').disabled",
                                   std::chrono::seconds(5)))
        << "the port cannot change while connected";

    press("link-form");
    ASSERT_TRUE(reloadUntil("link", "closed")) << text("link");
    // One handshake for the whole test: loading the page many times and storing a port did not
    // open the link again.
    EXPECT_EQ(received(WireGrammar::Command::Handshake), 1);
}

}  // namespace

namespace {

TEST_F(SetupPageBrowserTest, AnotherSitesPageCanNeitherStoreAPortNorConnectNorReadThePage) {
    if (!HeadlessChromium::available()) GTEST_SKIP() << withoutChromium();
    start(quick(), "/dev/no-such-focuser");
    const std::string setup =
        "http://127.0.0.1:" + std::to_string(server->port()) + "/setup/v1/focuser/0/setup";
    // Port 0 lets the system pick a free port, which is read back with evil.port() once the server
    // has started.
    HttpServer::Options where;
    where.port = 0;
    HttpServer evil(where, [&](const HttpRequest&) { return evilPage(setup); });
    std::string error;
    ASSERT_TRUE(evil.start(error)) << error;
    const std::string site = "http://evil.example:" + std::to_string(evil.port()) + "/";

    // Each form gets a new browser and profile, because submitting one leaves the foreign page.
    for (const char* form : {"store", "plain"}) {
        openBrowser(site);
        // The promise settles to a word either way, so a blocked read gives a value to compare
        // instead of a script error.
        EXPECT_EQ(browser->evaluate("fetch('" + setup +
                                        "').then(r => r.text()).then(t => 'read', e => 'blocked')",
                                    error),
                  "blocked")
            << "no CORS: another site reads nothing of the page";
        browser->evaluate(std::string("document.getElementById('") + form + "').submit(); true",
                          error);
        // The submit takes the browser from evil.example to the setup page's host, so the host
        // shows that the server's answer has replaced the form's page.
        ASSERT_TRUE(
            browser->waitUntil("location.host.startsWith('127.0.0.1') && "
                               "document.readyState === 'complete'",
                               std::chrono::seconds(20)))
            << form;
        EXPECT_NE(bodyText().find("refused"), std::string::npos) << form << ": " << bodyText();
        browser.reset();
        removeProfile(profile);
    }
    // The refusal text alone would not prove that nothing happened, so the stored port, the link
    // and the line to the focuser are checked as well.
    EXPECT_EQ(server->snapshot().storedPort, "/dev/no-such-focuser");
    EXPECT_FALSE(server->snapshot().connecting || server->snapshot().connected);
    EXPECT_EQ(received(WireGrammar::Command::Handshake), 0);
}

TEST_F(SetupPageBrowserTest, ANameThatIsNotThisMachinesReachesNothing) {
    if (!HeadlessChromium::available()) GTEST_SKIP() << withoutChromium();
    start();
    connect();
    // The name resolves to this machine, so the request does reach the server; only the Host it
    // carries differs from a request to 127.0.0.1.
    const std::string rebound = "http://attacker.example:" + std::to_string(server->port());
    openBrowser(rebound + "/setup");
    EXPECT_NE(bodyText().find("refused"), std::string::npos) << bodyText();
    EXPECT_EQ(bodyText().find("Serial ports"), std::string::npos) << "the port list was served";
    // Same origin once the name is rebound: the browser's own rule lets a PUT through.
    std::string error;
    // The focuser was connected above and 30500 differs from where it stands, so a request let
    // through would show both as a Move command and in the position.
    const auto status = browser->evaluate(
        "fetch('/api/v1/focuser/0/move', {method: 'PUT', headers: {'Content-Type': "
        "'application/x-www-form-urlencoded'}, body: 'Position=30500'}).then(r => r.status)",
        error);
    EXPECT_EQ(status, 403) << error;
    EXPECT_EQ(received(WireGrammar::Command::Move), 0);
    EXPECT_EQ(focuser->position(), 30000);
}

}  // namespace

namespace {

// A person whose server runs on a port given for the run stores another on
// the page: the page shows the one stored. A page left open while a client
// connects, then used to store, is refused with the machine's ports still
// listed to choose from.
TEST_F(SetupPageBrowserTest, ShowsThePortStoredOverTheRunsOneAndTheListAfterARefusal) {
    if (!HeadlessChromium::available()) GTEST_SKIP() << "Chromium is missing";
    start();
    // With the link resolved, this is the same device under another name: the stored text can be
    // seen to change while the focuser can still be connected.
    const std::string device = std::filesystem::canonical(linkPath()).string();
    page = "http://127.0.0.1:" + std::to_string(server->port()) + "/setup";
    openBrowser(page);
    EXPECT_EQ(text("port"), linkPath());
    std::string error;
    browser->evaluate(
        "document.querySelector('#store input[name=port]').value = '" + device + "'; true", error);
    press("store");
    ASSERT_TRUE(reloadUntil("port", device)) << text("port");

    // Another client connects while the page stands open.
    connect();
    // This page was loaded before the client connected, so its button is still enabled and the
    // refusal has to come from the server.
    press("store");
    ASSERT_TRUE(browser->waitUntil("!!document.getElementById('notice')", std::chrono::seconds(20)))
        << bodyText();
    EXPECT_NE(text("notice").find("Disconnect first"), std::string::npos) << text("notice");
    EXPECT_NE(text("ports").find(device), std::string::npos) << bodyText();
}

}  // namespace

namespace {

// A night's autofocus runs as a client makes them: at each temperature a few
// moves about focus, the last to focus itself, then the focuser left
// standing while it images. Focus moves 15 steps inward for each degree
// warmer, each run off by a few steps as a real run is.
TEST_F(SetupPageBrowserTest, ThePlotHoldsWhatTheServerRecordedAndTheFitGivesTheNightsSlope) {
    if (!HeadlessChromium::available()) GTEST_SKIP() << withoutChromium();
    // Set before start(), as the server takes its options from there. With no averaging, each new
    // temperature can show at once instead of creeping towards its value.
    storedOptions = "TemperatureAveragingMinutes = 0\n";
    focusPointMs = 400;
    start();
    connect();
    const double temperatures[] = {14, 13, 12, 11, 10, 9};
    const int offsets[] = {4, -3, 2, -4, 3, -2};
    constexpr double Slope = -15;
    // An assertion in a lambda leaves only the lambda, so a failed move is reported but does not
    // stop the run.
    auto reach = [&](int target) {
        ASSERT_EQ(put("move", "Position=" + std::to_string(target)).at("ErrorNumber"), 0);
        ASSERT_TRUE(waitFor("ismoving", false, std::chrono::seconds(10)));
    };
    for (int run = 0; run < 6; ++run) {
        const double t = temperatures[run];
        focuser->setTemperature(t, true);
        const auto end = Clock::now() + std::chrono::seconds(10);
        // The moves must not begin until the server itself reports the new temperature, or the run
        // would be recorded against the old one. Whole degrees compare exactly as doubles.
        while (get("temperature").at("Value") != t && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // At 14 degrees this is 30000 - 30 + 4 = 29974, and at 9 degrees 30000 + 45 - 2 = 30043.
        const int focus = static_cast<int>(30000 + Slope * (t - 12)) + offsets[run];
        reach(focus + 60);
        reach(focus - 60);
        reach(focus);
        const auto taken = Clock::now() + std::chrono::seconds(10);
        // The focuser must stand still until this run's point is recorded; changing the
        // temperature or moving on sooner would spoil it. The assertion below turns a timeout into
        // a failure.
        while (server->snapshot().focusPoints->size() < static_cast<std::size_t>(run + 1) &&
               Clock::now() < taken) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(server->snapshot().focusPoints->size(), static_cast<std::size_t>(run + 1));
    }
    const FocuserSnapshot recorded = server->snapshot();
    std::size_t clientMoves = 0;
    std::size_t runEnds = 0;
    for (const auto& r : *recorded.history) {
        // The comparisons add 0 or 1. Six runs of three moves make the 18 client moves expected
        // below, and each run has one end.
        clientMoves += r.mark == FocusHistoryRecord::Mark::ClientMove;
        runEnds += r.mark == FocusHistoryRecord::Mark::FocusRunEnd;
    }
    ASSERT_EQ(clientMoves, 18u);
    ASSERT_EQ(runEnds, 6u);

    page = "http://127.0.0.1:" + std::to_string(server->port()) + "/setup";
    openBrowser(page);
    std::string error;
    // Counts the shapes in the plot whose title starts with the given words. A script that fails
    // counts as 0, which cannot match the 18 or 6 expected.
    auto count = [&](const std::string& selector, const std::string& titled) {
        const auto v =
            browser->evaluate("Array.from(document.querySelectorAll('#plot svg " + selector +
                                  "')).filter(e => (e.querySelector('title') || {}).textContent && "
                                  "e.querySelector('title').textContent.startsWith('" +
                                  titled + "')).length",
                              error);
        return v.is_number() ? v.get<std::size_t>() : 0;
    };
    EXPECT_EQ(count("circle", "client move to"), clientMoves) << error;
    EXPECT_EQ(count("line", "end of a focus run"), runEnds) << error;
    const auto polyline = browser->evaluate(
        "document.querySelector('#plot svg polyline').getAttribute('points').split(' ').length",
        error);
    EXPECT_EQ(polyline, recorded.history->size()) << "a vertex for each record";

    std::smatch m;
    const std::string fit = text("fit");
    // The closing "from 6" requires that all six runs went into the fit.
    ASSERT_TRUE(
        std::regex_search(fit, m, std::regex("(-?[0-9.]+) ± ([0-9.]+) steps per °C from 6")))
        << fit;
    const double slope = std::stod(m[1]);
    const double slopeError = std::stod(m[2]);
    EXPECT_GT(slopeError, 0);
    // The offsets tilt the line a little: an ordinary least squares fit of these six points gives
    // about -14.49 with a standard error of about 0.87, so -15 lies inside the error shown.
    EXPECT_LE(std::abs(slope - Slope), slopeError) << fit;

    press("use-fit");
    const auto end = Clock::now() + std::chrono::seconds(20);
    // The coefficient is 0 until the fit is taken over, so any other value means the form has been
    // handled.
    while (server->snapshot().options.stepsPerDegree == 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The slope was read from the page's rounded text, hence a tolerance and not equality.
    EXPECT_NEAR(server->snapshot().options.stepsPerDegree, slope, 0.01);
    ASSERT_TRUE(
        browser->waitUntil("document.readyState === 'complete' && "
                           "!!document.getElementById('coefficient') && "
                           "document.getElementById('coefficient').value !== '0'",
                           std::chrono::seconds(20)));
    const auto shown = browser->evaluate("document.getElementById('coefficient').value", error);
    EXPECT_NEAR(std::stod(shown.get<std::string>()), slope, 0.01);
}

}  // namespace

namespace {

// A server of two focusers: the options typed into focuser 1's own page (the
// backlash as a box of steps and a direction of final approach, the
// coefficient) are focuser 1's alone, shown again on its page, kept in its
// section of the settings file, and taken up by its next move.
TEST_F(SetupPageBrowserTest, EachFocusersOwnPageStoresItsOwnOptions) {
    if (!HeadlessChromium::available()) GTEST_SKIP() << withoutChromium();
    ServedFocuser::Options o;
    o.pluginPath = TOVARIN_PLUGIN_PATH;
    o.line.focuser.position = 30000;
    o.line.focuser.stepsPerSecond = 4000;
    o.line.focuser.reportIntervalMs = 20;
    o.focusers = 2;
    ServedFocuser served(o);
    std::string error;
    ASSERT_TRUE(served.start(error)) << error;

    page = "http://127.0.0.1:" + std::to_string(served.port()) + "/setup/v1/focuser/1/setup";
    openBrowser(page);
    browser->evaluate(
        "document.getElementById('backlash').value = '80';"
        "document.getElementById('approach').value = 'inward';"
        "document.getElementById('coefficient').value = '-7.5'; true",
        error);
    ASSERT_TRUE(error.empty()) << error;
    press("options");
    const auto end = Clock::now() + std::chrono::seconds(20);
    // Waits on backlash alone; the coefficient was sent in the same form and is checked right
    // after.
    while (served.server().snapshot(1).options.backlash == 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The page's two fields become one signed number: 80 steps with an inward final approach is
    // stored as -80.
    EXPECT_EQ(served.server().snapshot(1).options.backlash, -80);
    EXPECT_EQ(served.server().snapshot(1).options.stepsPerDegree, -7.5);
    EXPECT_EQ(served.server().snapshot(0).options, FocuserOptions{}) << "focuser 0's changed";

    ASSERT_TRUE(
        browser->waitUntil("document.readyState === 'complete' && "
                           "!!document.getElementById('backlash') && "
                           "document.getElementById('backlash').value === '80'",
                           std::chrono::seconds(20)))
        << bodyText();
    EXPECT_EQ(browser->evaluate("document.getElementById('approach').value", error), "inward");
    EXPECT_EQ(browser->evaluate("document.getElementById('coefficient').value", error), "-7.5");
    const std::string settings = served.settingsText();
    EXPECT_NE(settings.find("[Tovarin.1]"), std::string::npos) << settings;
    // The search starts at focuser 1's section, so a value standing earlier in the file does not
    // count. Without that section the search starts past the end and finds nothing.
    EXPECT_NE(settings.find("Backlash = -80", settings.find("[Tovarin.1]")), std::string::npos)
        << settings;

    // Outward, against the final approach: past the target and back in.
    HttpTestClient http(served.port());
    const auto moved = http.request("PUT", "/api/v1/focuser/1/move", "Position=31000",
                                    "Content-Type: application/x-www-form-urlencoded\r\n");
    ASSERT_EQ(Json::parse(moved.body, nullptr, false).value("ErrorNumber", -1), 0) << moved.body;
    const auto stood = Clock::now() + std::chrono::seconds(10);
    // An answer without a Value counts as still moving, so it cannot end the wait early.
    while (Json::parse(http.request("GET", "/api/v1/focuser/1/ismoving").body, nullptr, false)
               .value("Value", true) &&
           Clock::now() < stood) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Picks out the Move commands a focuser received, in order, with their signed steps; recognise
    // fills in `steps` for each command.
    auto movesOf = [&](std::size_t device) {
        std::vector<int> moves;
        for (const auto& c : served.focuser(device).commands()) {
            int steps = 0;
            if (WireGrammar::recognise(c, steps) == WireGrammar::Command::Move) {
                moves.push_back(steps);
            }
        }
        return moves;
    };
    // From 30000 to 31000 is 1000 steps outward. With a backlash of -80 the focuser first goes
    // 1080 steps to 31080, then 80 back in, and ends at 31000.
    EXPECT_EQ(movesOf(1), (std::vector<int>{1080, -80}));
    EXPECT_EQ(served.focuser(1).position(), 31000);
    EXPECT_TRUE(movesOf(0).empty()) << "focuser 0 moved";
}

}  // namespace
