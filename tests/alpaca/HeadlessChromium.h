#pragma once

#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Debian's Chromium, headless, driven through its DevTools protocol on a pair
// of pipes (no port, no WebSocket): one page, loaded, clicked and read the
// way a person's browser would. The page under test needs no script; the
// test's own expressions only fill fields, press buttons and read text.
class HeadlessChromium {
public:
    static constexpr char Program[] = "/usr/bin/chromium";

    static bool available();

    // A fresh profile in `profileFolder`, which must exist and be empty;
    // `extra` are further arguments (say, --host-resolver-rules=... to give
    // a made-up site's name this machine's address).
    explicit HeadlessChromium(const std::string& profileFolder,
                              std::vector<std::string> extra = {});
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    // False, with `error` set, when the browser does not start or answer.
    bool open(const std::string& url, std::string& error);
    // The value of a JavaScript expression evaluated in the page, a promise's
    // once it settles (null when it failed, with `error` set).
    nlohmann::json evaluate(const std::string& expression, std::string& error);
    // Evaluates until the expression is true; false after `limit`.
    bool waitUntil(const std::string& expression, std::chrono::milliseconds limit);

private:
    nlohmann::json call(const std::string& method, const nlohmann::json& params,
                        const std::string& session, std::string& error);
    bool readMessage(nlohmann::json& message, std::chrono::steady_clock::time_point deadline);

    std::string profile;
    std::vector<std::string> extra;
    pid_t child = -1;
    int toBrowser = -1;
    int fromBrowser = -1;
    std::string pending;
    int nextId = 1;
    std::string sessionId;
};
