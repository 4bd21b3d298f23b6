#include "HostProgram.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

HostProgram::HostProgram(const std::vector<std::string>& words) {
    // Built before the fork: the child of a threaded program may not allocate.
    std::vector<std::string> all;
    std::string word;
    for (const char c : std::string(TOVARIN_HOST_EMULATOR) + "|") {
        if (c != '|') {
            word += c;
        } else if (!word.empty()) {
            all.push_back(word);
            word.clear();
        }
    }
    all.push_back(TOVARIN_HOST_PATH);
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : all) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        // Nothing else of the test's: a copy of the focuser's end of the line
        // would keep it from ever hanging up.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    pipe = fds[0];
}

HostProgram::~HostProgram() {
    if (child > 0) stop(SIGKILL);
    if (pipe >= 0) ::close(pipe);
}

int HostProgram::stop(int signal) {
    if (child <= 0) return -1;
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    child = -1;
    read(0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string& HostProgram::output() {
    read(0);
    return text;
}

void HostProgram::read(int waitMs) {
    while (pipe >= 0) {
        pollfd p{pipe, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return;
        char buffer[512];
        const ssize_t n = ::read(pipe, buffer, sizeof buffer);
        if (n <= 0) return;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}
