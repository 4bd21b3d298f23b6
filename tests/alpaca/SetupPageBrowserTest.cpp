/*
 * Drives the setup page in headless Chromium against the server of the base fixture. The helpers
 * run small scripts in the page to read an element's text or press a form's button, and
 * reloadUntil() loads the page afresh until a change shows. The single test stores a port,
 * connects and disconnects, and then checks what the simulated focuser received.
 */
#include <unistd.h>

#include <filesystem>
#include <string>

#include "AlpacaServerTest.h"
#include "HeadlessChromium.h"

namespace {

// A person at the setup page in a real browser: the stored port, the link and
// the position as shown; a port stored through the form; connect and
// disconnect through the buttons.
class SetupPageBrowserTest : public AlpacaServerTest {
protected:
    void TearDown() override {
        // The browser uses the profile folder, so it goes before the folder is removed. Both steps
        // also work after a skipped test, when neither was set up.
        browser.reset();
        if (!profile.empty()) std::filesystem::remove_all(profile);
        AlpacaServerTest::TearDown();
    }

    // A missing element reads as "". If the script gives no string, the error comes back in
    // parentheses, so it shows up in the failed comparison.
    std::string text(const char* id) {
        std::string error;
        const auto v = browser->evaluate(
            std::string("(document.getElementById('") + id + "') || {}).textContent || ''", error);
        return v.is_string() ? v.get<std::string>() : "(" + error + ")";
    }

    void press(const char* form) {
        std::string error;
        // The trailing true gives the script a plain value to return in place of click()'s
        // undefined.
        browser->evaluate(
            std::string("document.querySelector('#") + form + " button').click(); true", error);
        ASSERT_TRUE(error.empty()) << error;
    }

    // Loads the page again until `id` reads `want`, as a person would reload it.
    bool reloadUntil(const char* id, const std::string& want) {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end) {
            // Checked before loading, so a page that already shows the value is not reloaded.
            if (text(id) == want) return true;
            std::string error;
            browser->evaluate("location.href = '" + page + "'; true", error);
            // The result is ignored on purpose: after a slow load the outer loop simply tries
            // again until its own deadline.
            browser->waitUntil("document.readyState === 'complete' && !!document.getElementById('" +
                                   std::string(id) + "')",
                               std::chrono::seconds(10));
        }
        return false;
    }

    std::string profile;
    std::string page;
    std::unique_ptr<HeadlessChromium> browser;
};

TEST_F(SetupPageBrowserTest, StoresAPortAndConnectsAndDisconnectsThroughTheForms) {
    if (!HeadlessChromium::available()) {
        GTEST_SKIP() << "Chromium is missing (" << HeadlessChromium::Program
                     << "): the setup page is not tried in a browser here";
    }
    // Starts with a port that does not exist, so the later connection can succeed only if the form
    // really stored the new one.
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
    // The simulated focuser's port has to be offered in the list although another one is stored.
    EXPECT_NE(text("ports").find(linkPath()), std::string::npos) << text("ports");

    browser->evaluate(
        "document.querySelector('#store input[name=port]').value = '" + linkPath() + "'; true",
        error);
    press("store");
    // Waiting for the stored port to show makes sure that it is in place before the connect is
    // pressed.
    ASSERT_TRUE(reloadUntil("port", linkPath())) << text("port");

    press("link-form");
    ASSERT_TRUE(reloadUntil("link", "open")) << text("link");
    EXPECT_EQ(text("position"), "30000");
    EXPECT_TRUE(browser->waitUntil("document.querySelector('#store button').disabled",
                                   std::chrono::seconds(5)))
        << "the port cannot change while connected";

    // The same form now disconnects, as the link is open.
    press("link-form");
    ASSERT_TRUE(reloadUntil("link", "closed")) << text("link");
    // Exactly one handshake means that the link was opened once, with no reconnection during the
    // page loads.
    EXPECT_EQ(received(WireGrammar::Command::Handshake), 1);
}

}  // namespace
