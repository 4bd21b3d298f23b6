#include "alpaca/HttpServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// After an answer that ends a connection early (a body too large, say), the
// unread rest of the request is read away for at most this long and this
// much, so that closing does not reset the connection before the client has
// read the answer.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 1024 * 1024;
// After a failed accept (out of file descriptors, say) the listener waits
// this long before the next, rather than spinning.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// Connections taken at once from the listener's backlog.
constexpr int kAcceptBatch = 64;
constexpr char kServerName[] = "tovarin-host";

// An IPv6 address needs brackets to set its colons apart from the port's: "::1" and 11111 give
// "[::1]:11111".
std::string endpointText(const net::ip::address& address, unsigned short port) {
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(port);
}

HttpResponse plainText(int status, std::string text) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = std::move(text);
    return response;
}

// Each error category is a single object, so comparing addresses tells whose code this is;
// bad_method serves only as a sample of Beast's HTTP errors.
bool isHttpError(const beast::error_code& ec) {
    return &ec.category() == &http::make_error_code(http::error::bad_method).category();
}

// A CR or LF inside a name or value would end the header line early and turn the rest into lines
// of its own.
bool fitsInHeader(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

class Session;

// Every open connection as the listener weighs them when it must make room
// for a newcomer, and the answers still to come. Shared with the responders
// the handler is given, which may be called from any thread, even once the
// server has stopped.
struct Connections {
    std::mutex lock;
    bool open = true;
    // Counts openings and answers, so that "longest ago" is an order, not a
    // reading of a clock that two events can share.
    std::uint64_t events = 0;
    // Whose answer is still to come: kept until it comes or the server stops.
    std::vector<std::shared_ptr<Session>> awaiting;
    // Every connection open but those closing to make room, oldest first;
    // each removes itself as it ends.
    std::list<Session*> all;
};

// One connection: requests read one after another, each answered before the next is read.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, net::ip::address peer, const HttpServer::Limits& limits,
            const HttpDeferringHandler& handler, std::shared_ptr<Connections> connections)
        : peer(std::move(peer)),
          stream(std::move(socket)),
          limits(limits),
          handler(handler),
          connections(std::move(connections)) {}
    ~Session() {
        std::lock_guard<std::mutex> hold(connections->lock);
        if (listed) connections->all.erase(place);
    }

    // Under the connections' lock: counted from now on, or (chosen to make
    // room, and closing) no longer.
    void list() {
        if (!answered && lastEvent == 0) lastEvent = ++connections->events;
        place = connections->all.insert(connections->all.end(), this);
        listed = true;
    }
    void unlist() {
        connections->all.erase(place);
        listed = false;
    }

    // Called on the listener's strand; the dispatch moves the first read onto the connection's
    // own. shared_from_this() works only once a shared_ptr owns the session, so this can't be done
    // in the constructor.
    void run() {
        net::dispatch(stream.get_executor(),
                      beast::bind_front_handler(&Session::readNext, shared_from_this()));
    }

    // Closes the connection to make room for a newcomer, unless a request
    // came in on it meanwhile; an answer being written goes out first. On
    // any thread.
    static void evict(const std::shared_ptr<Session>& session) {
        net::dispatch(session->stream.get_executor(), [session] {
            {
                std::lock_guard<std::mutex> hold(session->connections->lock);
                // A request came in meanwhile: it stays, and counts again.
                if (session->busy) return session->list();
            }
            if (session->writing) {
                session->closeWhenWritten = true;
                return;
            }
            session->close();
        });
    }

    // Under the connections' lock: whether this one makes room before
    // `other`. A connection that has yet to finish a request goes first (a
    // client that is about to ask has sent its request by the time the
    // crowd's newcomers come), the one opened longest ago of them; then the
    // one served longest ago, so that a client polling away is closed last.
    bool makesRoomBefore(const Session& other) const {
        if (answered != other.answered) return !answered;
        return lastEvent < other.lastEvent;
    }

    const net::ip::address peer;
    // Guarded by the connections' lock.
    // From a whole request read until its answer is handed to be written:
    // never closed for room.
    bool busy = false;
    // Whether a request of it has been answered, and when it was opened or
    // last answered, in the connections' count of events.
    bool answered = false;
    std::uint64_t lastEvent = 0;

private:
    void readNext() {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(limits.headerBytes));
        parser->body_limit(limits.bodyBytes);
        // One deadline for the whole header, however its bytes trickle in:
        // short for a connection that has yet to ask anything.
        stream.expires_after(served == 0 ? limits.firstHeaderTime : limits.idleTime);
        http::async_read_header(stream, buffer, *parser,
                                beast::bind_front_handler(&Session::onHeader, shared_from_this()));
    }

    void onHeader(beast::error_code ec, std::size_t) {
        if (ec) return fail(ec);
        stream.expires_after(limits.requestTime);
        if (beast::iequals(parser->get()[http::field::expect], "100-continue")) {
            // A client that asks first (curl does, for larger bodies) waits
            // for this before it sends the body.
            interim.emplace(http::status::continue_, parser->get().version());
            http::async_write(stream, *interim,
                              beast::bind_front_handler(&Session::onContinue, shared_from_this()));
            return;
        }
        readBody();
    }

    void onContinue(beast::error_code ec, std::size_t) {
        if (ec) return;
        readBody();
    }

    void readBody() {
        http::async_read(stream, buffer, *parser,
                         beast::bind_front_handler(&Session::onRequest, shared_from_this()));
    }

    void onRequest(beast::error_code ec, std::size_t) {
        if (ec) return fail(ec);
        auto& received = parser->get();
        HttpRequest request;
        request.method = std::string(received.method_string());
        const auto target = received.target();
        const auto mark = target.find('?');
        request.path = std::string(target.substr(0, mark));
        if (mark != beast::string_view::npos) request.query = std::string(target.substr(mark + 1));
        request.contentType = std::string(received[http::field::content_type]);
        request.host = std::string(received[http::field::host]);
        request.origin = std::string(received[http::field::origin]);
        request.referer = std::string(received[http::field::referer]);
        request.peer = peer.to_string();
        request.body = std::move(received.body());
        const bool head = received.method() == http::verb::head;
        {
            std::lock_guard<std::mutex> hold(connections->lock);
            busy = true;
        }
        const HttpRespond respond = responder(received.keep_alive(), received.version(), head);
        try {
            handler(request, respond);
        } catch (const std::exception& e) {
            respond(plainText(500, std::string("Internal server error: ") + e.what() + "\n"));
        } catch (...) {
            respond(plainText(500, "Internal server error\n"));
        }
    }

    // The one answer to the request just read: written on this connection's
    // strand whenever it comes, from whichever thread; dropped once the
    // server has stopped or the connection is gone.
    HttpRespond responder(bool keepAlive, unsigned version, bool head) {
        auto self = shared_from_this();
        {
            std::lock_guard<std::mutex> hold(connections->lock);
            connections->awaiting.push_back(self);
        }
        auto answered = std::make_shared<std::atomic<bool>>(false);
        return [weak = std::weak_ptr<Session>(self), shared = connections, answered, keepAlive,
                version, head](HttpResponse answer) {
            if (answered->exchange(true)) return;
            // Taken before the lock, so that it is let go of after it.
            auto session = weak.lock();
            std::lock_guard<std::mutex> hold(shared->lock);
            if (!shared->open || !session) return;
            auto& waiting = shared->awaiting;
            waiting.erase(std::find(waiting.begin(), waiting.end(), session));
            // Served from now on, and the last to make room. A choice to
            // close it reaches its strand after this answer has begun to go
            // out, and waits for it.
            session->busy = false;
            session->answered = true;
            session->lastEvent = ++shared->events;
            net::dispatch(session->stream.get_executor(),
                          [session, answer = std::move(answer), keepAlive, version, head] {
                              session->send(answer, keepAlive, version, head);
                          });
        };
    }

    void send(const HttpResponse& answer, bool keepAlive, unsigned version, bool head = false) {
        response.emplace();
        response->version(version);
        if (answer.status >= 100 && answer.status <= 999) {
            response->result(static_cast<unsigned>(answer.status));
        } else {
            response->result(http::status::internal_server_error);
        }
        response->set(http::field::server, kServerName);
        if (!answer.contentType.empty() && fitsInHeader(answer.contentType)) {
            response->set(http::field::content_type, answer.contentType);
        }
        for (const auto& [name, value] : answer.headers) {
            if (!name.empty() && fitsInHeader(name) && fitsInHeader(value)) {
                response->insert(name, value);
            }
        }
        response->keep_alive(keepAlive);
        if (head) {
            // The length of what a GET would have had, and no body.
            response->content_length(answer.body.size());
        } else {
            response->body() = answer.body;
            response->prepare_payload();
        }
        stream.expires_after(limits.requestTime);
        writing = true;
        http::async_write(
            stream, *response,
            beast::bind_front_handler(&Session::onWritten, shared_from_this(), keepAlive));
    }

    void onWritten(bool keepAlive, beast::error_code ec, std::size_t) {
        writing = false;
        if (ec) return;
        ++served;
        if (closeWhenWritten) return close();
        if (keepAlive) return readNext();
        linger();
    }

    void close() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }

    // Sorts read errors into those that end the connection in silence and those that get an
    // answer. end_of_stream is itself an HTTP error, so it is tested before the general check. The
    // answers sent here close the connection, since after a failed parse nobody knows where the
    // next request would begin.
    void fail(const beast::error_code& ec) {
        if (ec == http::error::end_of_stream) {
            // The client closed between requests.
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        if (!isHttpError(ec) || ec == http::error::partial_message) {
            // Timed out, reset, or closed in the middle: nobody to answer.
            return;
        }
        // Until the header is complete the client's version isn't known; 11 is Beast's number for
        // HTTP/1.1.
        const unsigned version = parser && parser->is_header_done() ? parser->get().version() : 11;
        if (ec == http::error::header_limit) {
            return send(plainText(431, "Request header fields too large\n"), false, version);
        }
        if (ec == http::error::body_limit) {
            return send(plainText(413, "Request body too large\n"), false, version);
        }
        send(plainText(400, "Malformed HTTP request: " + ec.message() + "\n"), false, version);
    }

    void linger() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Set once for the whole drain: drainRead() doesn't renew it, so a client that keeps
        // sending can't prolong it.
        stream.expires_after(kLingerTime);
        drainRead();
    }

    void drainRead() {
        stream.async_read_some(net::buffer(scratch),
                               beast::bind_front_handler(&Session::onDrained, shared_from_this()));
    }

    void onDrained(beast::error_code ec, std::size_t n) {
        drained += n;
        // Returning starts no further read, which releases the session and closes the socket. The
        // limit is checked after each read, so at most 1048576 + 4096 bytes are taken.
        if (ec || drained > kLingerBytes) return;
        drainRead();
    }

    beast::tcp_stream stream;
    const HttpServer::Limits& limits;
    const HttpDeferringHandler& handler;
    const std::shared_ptr<Connections> connections;
    std::list<Session*>::iterator place;
    bool listed = false;
    // Requests answered on this connection.
    unsigned long served = 0;
    // On the strand: an answer on its way out, and a close to follow it
    // (chosen to make room meanwhile).
    bool writing = false;
    bool closeWhenWritten = false;
    beast::flat_buffer buffer;
    // The parser and both responses are members because asynchronous operations refer to them
    // until their handlers run.
    std::optional<http::request_parser<http::string_body>> parser;
    std::optional<http::response<http::empty_body>> interim;
    std::optional<http::response<http::string_body>> response;
    std::array<char, 4096> scratch{};
    std::size_t drained = 0;
};

// The whole 503 answer as raw text, since a refused socket gets no Session to write one.
std::string refusal() {
    const std::string text = "Too many connections open; try again shortly\n";
    return "HTTP/1.1 503 Service Unavailable\r\nServer: " + std::string(kServerName) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

}  // namespace

class HttpServer::Impl {
public:
    Impl(Options options, HttpDeferringHandler handler)
        : options(std::move(options)), handler(std::move(handler)) {}

    bool start(std::string& error) {
        std::lock_guard<std::mutex> lock(running);
        if (ioc) {
            error = "the server is already running";
            return false;
        }
        beast::error_code ec;
        const auto address = net::ip::make_address(options.address, ec);
        if (ec) {
            error = "cannot listen on \"" + options.address + "\": not an IPv4 or IPv6 address";
            return false;
        }
        const std::string where = endpointText(address, options.port);
        ioc = std::make_unique<net::io_context>(static_cast<int>(std::max(1u, options.threads)));
        acceptor.emplace(net::make_strand(*ioc));
        const tcp::endpoint endpoint(address, options.port);
        acceptor->open(endpoint.protocol(), ec);
#if defined(_WIN32)
        // Windows lets a socket that asks to reuse an address bind a port
        // another listens on; an exclusive one keeps every other off it.
        using ExclusiveAddressUse =
            net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        if (!ec) acceptor->set_option(ExclusiveAddressUse(true), ec);
#else
        if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
#endif
        // "::" is every address of both families, as discovery says it is.
        if (!ec && address.is_v6() && address.is_unspecified()) {
            acceptor->set_option(net::ip::v6_only(false), ec);
        }
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
        if (!ec) boundPort = acceptor->local_endpoint(ec).port();
        if (ec) {
            // Windows refuses a port that another holds exclusively as access denied.
#if defined(_WIN32)
            const bool taken = ec == net::error::address_in_use || ec == net::error::access_denied;
#else
            const bool taken = ec == net::error::address_in_use;
#endif
            error = "cannot listen on " + where + ": " +
                    (taken ? "the port is taken, by another 'tovarin-host serve' or another "
                             "program; stop that, or serve on another port with --listen"
                           : ec.message());
            acceptor.reset();
            ioc.reset();
            return false;
        }
        retry.emplace(acceptor->get_executor());
        connections = std::make_shared<Connections>();
        work.emplace(ioc->get_executor());
        accept();
        for (unsigned i = 0; i < std::max(1u, options.threads); ++i) {
            threads.emplace_back([this] { runNetwork(); });
        }
        return true;
    }

    void stop() {
        std::lock_guard<std::mutex> lock(running);
        if (!ioc) return;
        {
            std::lock_guard<std::mutex> hold(connections->lock);
            connections->open = false;
        }
        work.reset();
        ioc->stop();
        for (auto& thread : threads) thread.join();
        threads.clear();
        // Answers still to come are dropped, and their connections closed
        // while the context they belong to is still there.
        std::vector<std::shared_ptr<Session>> dropped;
        {
            std::lock_guard<std::mutex> hold(connections->lock);
            dropped.swap(connections->awaiting);
        }
        dropped.clear();
        retry.reset();
        acceptor.reset();
        // Every connection still open is closed as its handlers are destroyed here.
        ioc.reset();
        boundPort = 0;
    }

    unsigned short port() const { return boundPort; }

private:
    // After an exception run() may be called again without a restart. It returns normally once
    // stop() has stopped the context, and that ends the thread.
    void runNetwork() {
        for (;;) {
            try {
                ioc->run();
                return;
            } catch (const std::exception&) {
                // A fault in one connection's handling ends that connection, not the server.
            }
        }
    }

    void accept() {
        acceptor->async_accept(net::make_strand(*ioc),
                               [this](beast::error_code ec, tcp::socket socket) {
                                   if (ec == net::error::operation_aborted) return;
                                   if (ec) {
                                       retry->expires_after(kAcceptRetry);
                                       retry->async_wait([this](beast::error_code waited) {
                                           if (!waited) accept();
                                       });
                                       return;
                                   }
                                   admit(std::move(socket));
                                   drainBacklog();
                                   accept();
                               });
    }

    // Takes the connections already waiting without a round through the
    // reactor each: a flood of them from one address must not keep
    // another's newcomer waiting behind it for long.
    void drainBacklog() {
        acceptor->non_blocking(true);
        for (int i = 0; i < kAcceptBatch; ++i) {
            beast::error_code ec;
            tcp::socket socket(net::make_strand(*ioc));
            acceptor->accept(socket, ec);
            if (ec) break;
            admit(std::move(socket));
        }
    }

    // A newcomer always gets in while some connection waits for a request:
    // beyond its address's share a connection of its own address makes room,
    // beyond all there may be any connection does, chosen by
    // Session::makesRoomBefore. Only when every connection is busy with a
    // request is it refused.
    void admit(tcp::socket socket) {
        beast::error_code ec;
        net::ip::address peer = socket.remote_endpoint(ec).address();
        if (ec) return;
        // An IPv4 client of a server on "::" is that IPv4 address, as anywhere else.
        if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
            peer = net::ip::make_address_v4(net::ip::v4_mapped, peer.to_v6());
        }
        std::shared_ptr<Session> victim;
        std::shared_ptr<Session> session;
        {
            std::lock_guard<std::mutex> hold(connections->lock);
            const auto& all = connections->all;
            auto held = [&](const net::ip::address& a) {
                return static_cast<std::size_t>(std::count_if(
                    all.begin(), all.end(), [&](const Session* s) { return s->peer == a; }));
            };
            const bool ownShare = held(peer) >= options.limits.connectionsPerPeer;
            if (ownShare || all.size() >= options.limits.connections) {
                Session* chosen = nullptr;
                for (Session* s : all) {
                    if (s->busy || (ownShare && s->peer != peer)) continue;
                    if (chosen == nullptr || s->makesRoomBefore(*chosen)) chosen = s;
                }
                if (chosen == nullptr) return refuse(std::move(socket));
                // One whose last owner is letting go of it is making room already.
                victim = chosen->weak_from_this().lock();
                chosen->unlist();
            }
            session = std::make_shared<Session>(std::move(socket), peer, options.limits, handler,
                                                connections);
            session->list();
        }
        if (victim) Session::evict(victim);
        session->run();
    }

    // Answered in one non-blocking write and closed at once: a refused
    // connection holds nothing.
    static void refuse(tcp::socket socket) {
        static const std::string answer = refusal();
        beast::error_code ignored;
        socket.non_blocking(true, ignored);
        socket.write_some(net::buffer(answer), ignored);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    Options options;
    HttpDeferringHandler handler;
    std::shared_ptr<Connections> connections;
    std::mutex running;
    std::unique_ptr<net::io_context> ioc;
    std::optional<tcp::acceptor> acceptor;
    std::optional<net::steady_timer> retry;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    // Atomic because port() reads it without taking the lock.
    std::atomic<unsigned short> boundPort{0};
};

HttpServer::HttpServer(Options options, HttpDeferringHandler handler)
    : impl(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

HttpServer::HttpServer(Options options, HttpHandler handler)
    : HttpServer(std::move(options), [handler = std::move(handler)](const HttpRequest& request,
                                                                    const HttpRespond& respond) {
          respond(handler(request));
      }) {}

// Destroying a std::thread that is still joinable would terminate the process, so the threads are
// joined first.
HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(std::string& error) { return impl->start(error); }

unsigned short HttpServer::port() const { return impl->port(); }

void HttpServer::stop() { impl->stop(); }
