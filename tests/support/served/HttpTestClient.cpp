/*
 * Speaks HTTP/1.1 over one socket. Whatever arrives goes through receive() into `pending`, and
 * read() cuts one response off its front, so bytes that belong to the next response wait there for
 * the next call. `ended` is set when recv reports the end of the stream or a failure, and stays
 * set. A failed connect leaves fd at -1, which makes sending and receiving fail at once.
 */
#include "served/HttpTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

std::string HttpTestClient::Response::header(const std::string& lowerName) const {
    const auto found = headers.find(lowerName);
    return found == headers.end() ? "" : found->second;
}

HttpTestClient::HttpTestClient(unsigned short port, const std::string& address) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    // A colon occurs only in IPv6 addresses, such as ::1. inet_pton reads numeric addresses alone,
    // so a host name leaves the client unconnected.
    if (address.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1) return;
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) return;
        length = sizeof *v4;
    }
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) close();
}

HttpTestClient::~HttpTestClient() { close(); }

void HttpTestClient::close() {
    if (fd >= 0) ::close(fd);
    // Makes a second close() harmless: the number may by then belong to another open file.
    fd = -1;
}

bool HttpTestClient::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        // The socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the peer into an error here; without it SIGPIPE would end the test
        // program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return fd >= 0;
}

bool HttpTestClient::sendRequest(const std::string& method, const std::string& target,
                                 const std::string& body, const std::string& extraFields) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraFields;
    // A PUT or POST without a body still says Content-Length: 0, while a GET without one leaves
    // the field out.
    if (!body.empty() || method == "PUT" || method == "POST") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return send(text + "\r\n" + body);
}

HttpTestClient::Response HttpTestClient::request(const std::string& method,
                                                 const std::string& target, const std::string& body,
                                                 const std::string& extraFields) {
    if (!sendRequest(method, target, body, extraFields)) return {};
    return read(std::chrono::seconds(5), method == "HEAD");
}

// Makes one poll and at most one recv. False with `ended` still unset means that nothing came by
// the deadline or the poll failed; callers use this to tell silence from a close.
bool HttpTestClient::receive(std::chrono::steady_clock::time_point deadline) {
    if (fd < 0 || ended) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // Past the deadline the timeout is 0, which still picks up bytes that have already arrived. A
    // negative one would make poll wait without limit.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
        ended = true;
        return false;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    return true;
}

HttpTestClient::Response HttpTestClient::read(std::chrono::milliseconds wait, bool toHead) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t headerEnd;
    while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        // Nothing has been taken from `pending` yet, so a later read() can go on with the same
        // half header.
        if (!receive(deadline)) return {};
    }
    Response response;
    const std::string head = pending.substr(0, headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    const auto space = statusLine.find(' ');
    if (space == std::string::npos) return {};
    // atoi stops at the first non-digit: "HTTP/1.1 200 OK" gives 200.
    response.status = std::atoi(statusLine.c_str() + space + 1);
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        // The last field has no line end of its own, because `head` stops before the blank line;
        // npos then takes all that is left and ends the loop.
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? lineEnd : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto valueStart = line.find_first_not_of(' ', colon + 1);
        // A field that occurs twice keeps its last value; one with nothing after the colon is
        // stored as "".
        response.headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
    }
    pending.erase(0, headerEnd + 4);
    const std::string length = response.header("content-length");
    // The answer to a HEAD may name a Content-Length with no body behind it; waiting for those
    // bytes would last until the deadline.
    if (toHead || (response.status >= 100 && response.status < 200)) return response;
    if (length.empty()) {
        // Without a length the body is whatever arrives until the connection closes or the
        // deadline passes.
        while (receive(deadline)) {
        }
        response.body = std::move(pending);
        pending.clear();
        return response;
    }
    const auto size = static_cast<std::size_t>(std::stoul(length));
    while (pending.size() < size) {
        if (!receive(deadline)) return {};
    }
    response.body = pending.substr(0, size);
    // Bytes beyond the body are the start of the next response and stay.
    pending.erase(0, size);
    return response;
}

bool HttpTestClient::closedByServer(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!ended) {
        // Data that arrives does not end the wait; it is kept in `pending`, where a later read()
        // finds it.
        if (!receive(deadline) && !ended) return false;
    }
    return true;
}
