// kelvo-log's HTTP endpoint: the metrics and the status page on one address, served by
// libmicrohttpd from a few event-driven threads. A connection that says nothing, sends half a
// request or stops in the middle of a TLS handshake costs a socket, never a thread, and is dropped
// after a short time without activity; no client address may hold more than a bounded number of
// connections. Everything it serves is read-only: GET and HEAD are answered, every other method is
// refused. With a web configuration file it serves TLS (GnuTLS, linked) and asks for passwords.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace kelvo::log {

class WebConfigFile;
class PasswordCheck;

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

    // Serves under the web configuration file `path` (TLS, passwords, headers), read again as it
    // changes. Before Listen; false with `error` naming the file and the reason when it does not
    // read. `warnings` are what a person starting it should know.
    bool UseWebConfig(const std::string& path, std::vector<std::string>& warnings, std::string& error);

    // Serves on "HOST:PORT"; false with `error` set when the address cannot be had.
    bool Listen(const std::string& address, std::string& error);
    // The port actually bound, once listening (for a port of 0).
    int Port() const;
    // "https" when the web configuration file asks for TLS, else "http".
    std::string Scheme() const;

private:
    static int Dispatch(void* self, MHD_Connection* connection, const char* url, const char* method,
                        const char* version, const char* uploadData, std::size_t* uploadSize, void** state);
    static void Notify(void* self, MHD_Connection* connection, void** socketState, int event);
    int Answer(MHD_Connection* connection, const std::string& url, const std::string& method) const;

    std::map<std::string, Handler> routes_;
    std::unique_ptr<WebConfigFile> webConfig_;
    std::unique_ptr<PasswordCheck> passwords_;
    bool tls_ = false;
    int listenSocket_ = -1;
    MHD_Daemon* daemon_ = nullptr;
};

} // namespace kelvo::log
