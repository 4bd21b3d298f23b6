/*
 * Runs a browser as a child process and exchanges JSON messages with it over two pipes. Opening a
 * page forks the browser, creates a target for the address and attaches to it; the session id kept
 * from that step addresses the later evaluations, so opening comes first. Each command goes out
 * with a fresh number, and the reader then takes messages from a shared buffer until the one
 * bearing that number arrives or the time is up. The destructor closes the pipes before it ends
 * the child.
 */
#include "HeadlessChromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Starting a browser on a busy machine takes seconds; no single answer should.
constexpr auto CallLimit = std::chrono::seconds(30);

}  // namespace

bool HeadlessChromium::available() { return ::access(Program, X_OK) == 0; }

HeadlessChromium::HeadlessChromium(const std::string& profileFolder, std::vector<std::string> extra)
    : profile(profileFolder), extra(std::move(extra)) {}

HeadlessChromium::~HeadlessChromium() {
    if (toBrowser >= 0) ::close(toBrowser);
    if (fromBrowser >= 0) ::close(fromBrowser);
    // A child of -1 means no browser was started, and kill with -1 would signal far more than one
    // process.
    if (child > 0) {
        ::kill(child, SIGTERM);
        const auto end = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        // With WNOHANG a result of 0 means the child still runs. Anything else ends the loop, so
        // the child is reaped and leaves no zombie. After five seconds SIGKILL replaces SIGTERM,
        // and the blocking wait that follows can then be relied on to end.
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

bool HeadlessChromium::open(const std::string& url, std::string& error) {
    int commands[2];
    int answers[2];
    if (::pipe(commands) != 0 || ::pipe(answers) != 0) {
        error = "no pipes for the browser";
        return false;
    }
    std::vector<std::string> args = {Program,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--remote-debugging-pipe"};
    // Chromium's sandbox refuses to run as root; an ordinary user keeps it.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("about:blank");
    child = ::fork();
    if (child < 0) {
        error = "cannot start the browser";
        return false;
    }
    if (child == 0) {
        // The DevTools pipe is the browser's descriptors 3 (in) and 4 (out).
        ::dup2(commands[0], 3);
        ::dup2(answers[1], 4);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        // Descriptors inherited from the test, such as its sockets and the spare pipe ends, would
        // otherwise stay open in the browser for as long as it runs.
        for (int fd = 5; fd < 1024; ++fd) ::close(fd);
        // The pointers refer to the strings in args, which must stay unchanged until execv has
        // taken them.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(Program, argv.data());
        ::_exit(127);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    toBrowser = commands[1];
    fromBrowser = answers[0];

    // An empty session sends the command to the browser itself, since no page is attached yet. A
    // failed call returns null, which contains nothing, so the check below covers failure too.
    const auto target = call("Target.createTarget", {{"url", url}}, "", error);
    if (!target.contains("targetId")) return false;
    const auto attached = call("Target.attachToTarget",
                               {{"targetId", target["targetId"]}, {"flatten", true}}, "", error);
    if (!attached.contains("sessionId")) return false;
    sessionId = attached["sessionId"];
    return true;
}

nlohmann::json HeadlessChromium::evaluate(const std::string& expression, std::string& error) {
    const auto r =
        call("Runtime.evaluate",
             {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
             sessionId, error);
    // A script that throws still gets an ordinary protocol answer, so the exception has to be
    // looked for inside the result.
    if (r.contains("exceptionDetails")) {
        error = r["exceptionDetails"].dump();
        return nullptr;
    }
    // An expression that yields undefined has no value field: the caller gets null and error stays
    // as it was.
    if (!r.contains("result") || !r["result"].contains("value")) return nullptr;
    return r["result"]["value"];
}

bool HeadlessChromium::waitUntil(const std::string& expression, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    do {
        std::string error;
        // Only the JSON boolean true ends the wait; a truthy 1 or "yes" does not. The expression
        // is evaluated at least once, even with a limit of zero, and a failed evaluation just
        // leads to another try.
        if (evaluate(expression, error) == true) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    return false;
}

nlohmann::json HeadlessChromium::call(const std::string& method, const nlohmann::json& params,
                                      const std::string& session, std::string& error) {
    const int id = nextId++;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    // Messages on the pipe end in a NUL byte.
    const std::string text = message.dump() + '\0';
    // A partial write counts as failure too, because the browser would join the next command to
    // the unfinished one.
    if (::write(toBrowser, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        error = "the browser stopped taking commands";
        return nullptr;
    }
    const auto deadline = Clock::now() + CallLimit;
    nlohmann::json answer;
    while (readMessage(answer, deadline)) {
        // The number also weeds out a late answer to an earlier call that had already given up.
        // The deadline is set once, before the loop, so a stream of events does not extend it.
        if (!answer.contains("id") || answer["id"] != id) continue;  // an event
        if (answer.contains("error")) {
            error = method + ": " + answer["error"].dump();
            return nullptr;
        }
        return answer["result"];
    }
    error = method + ": the browser gave no answer";
    return nullptr;
}

bool HeadlessChromium::readMessage(nlohmann::json& message, Clock::time_point deadline) {
    for (;;) {
        // One read may bring half a message or several. Whole ones are handed out one per call,
        // and the rest stays in pending for the next call.
        const std::size_t end = pending.find('\0');
        if (end != std::string::npos) {
            // With exceptions turned off, malformed text gives a discarded value, which has no id
            // and is therefore passed over by call.
            message = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fromBrowser, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[65536];
        const ssize_t n = ::read(fromBrowser, buffer, sizeof buffer);
        // Zero means the browser closed its end, a negative value that the read failed.
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}
