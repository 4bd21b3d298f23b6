#pragma once

#include <chrono>
#include <map>
#include <string>

// The tests' own HTTP/1.1 client over a plain POSIX socket, so that a test can
// send anything at all (half a request, bytes that are no HTTP) and read
// exactly what came back. One connection to a port on 127.0.0.1 (or ::1).
class HttpTestClient {
public:
    struct Response {
        // 0 when no whole response arrived (closed, or nothing within the wait).
        int status = 0;
        // Field names in lower case.
        std::map<std::string, std::string> headers;
        std::string body;
        std::string header(const std::string& lowerName) const;
    };

    explicit HttpTestClient(unsigned short port, const std::string& address = "127.0.0.1");
    ~HttpTestClient();
    HttpTestClient(const HttpTestClient&) = delete;
    HttpTestClient& operator=(const HttpTestClient&) = delete;

    bool connected() const { return fd >= 0; }
    // Sends the bytes as they are; false when the connection refused them.
    bool send(const std::string& bytes);
    // One request with a Host field and Content-Length, on this connection.
    bool sendRequest(const std::string& method, const std::string& target,
                     const std::string& body = "", const std::string& extraFields = "");
    // Reads the next response (one Content-Length body, or up to the close;
    // none at all for the answer to a HEAD).
    Response read(std::chrono::milliseconds wait = std::chrono::seconds(5), bool toHead = false);
    Response request(const std::string& method, const std::string& target,
                     const std::string& body = "", const std::string& extraFields = "");
    // True when the server closes (or resets) the connection within the wait,
    // whatever it sent before.
    bool closedByServer(std::chrono::milliseconds wait = std::chrono::seconds(5));
    void close();

private:
    // Appends what arrives within the wait; false at the end of the stream or on a failure.
    bool receive(std::chrono::steady_clock::time_point deadline);

    int fd = -1;
    std::string pending;
    bool ended = false;
};
