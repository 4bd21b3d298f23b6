#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// One HTTP request as the server hands it to the handler, and the handler's
// answer. The server owns the sockets; the handler only maps values to values.
struct HttpRequest {
    std::string method;       // as received: "GET", "PUT", "POST", ...
    std::string path;         // target before '?', percent-encoding left as sent
    std::string query;        // after '?', raw ("" when none)
    std::string contentType;  // the Content-Type header, "" when none
    std::string body;         // raw
    // The fields a browser's request is known by, "" when absent.
    std::string host;
    std::string origin;
    std::string referer;
    // The client's address ("127.0.0.1", "::1"), "" when not over a socket.
    std::string peer;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra, e.g. Location
};

// Called on the server's network thread(s); must never block on serial I/O.
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Gives the answer to one request: once, from any thread, now or later.
using HttpRespond = std::function<void(HttpResponse)>;
// A handler that may answer later (once the focuser has done something)
// without holding a network thread meanwhile. Called as HttpHandler is.
using HttpDeferringHandler = std::function<void(const HttpRequest&, HttpRespond)>;
