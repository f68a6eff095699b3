// kelvo-log's HTTP endpoint: the metrics and the status page on one address, served by civetweb
// with a pool of worker threads and a time limit on every request, so a client that connects and
// says nothing, or sends half a request, holds back one worker for a while and never the others.
// Everything it serves is read-only: GET and HEAD are answered, every other method is refused.
#pragma once

#include <functional>
#include <map>
#include <string>

struct mg_context;
struct mg_connection;

namespace kelvo::log {

struct HttpRequest {
    std::string path;
    std::map<std::string, std::string> query; // decoded parameters of the query string
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    // Seconds a browser may keep the answer; 0 asks it to fetch anew every time.
    int maxAgeSeconds = 0;
};

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Answers GET and HEAD of exactly `path`. Routes are added before Listen.
    void Route(const std::string& path, Handler handler);

    // Serves on "HOST:PORT"; false with `error` set when the address cannot be had.
    bool Listen(const std::string& address, std::string& error);
    // The port actually bound, once listening (for a port of 0).
    int Port() const;

private:
    static int Dispatch(mg_connection* connection, void* self);
    int Answer(mg_connection* connection) const;

    std::map<std::string, Handler> routes_;
    mg_context* context_ = nullptr;
};

// The parameters of a query string, '+' and %XX decoded; a name without '=' maps to "".
std::map<std::string, std::string> ParseQuery(const std::string& query);

} // namespace kelvo::log
