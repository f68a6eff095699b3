#include "http_server.h"

#include <civetweb.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace kelvo::log {

namespace {

// Workers answer one connection each. A scrape, a page and its few requests need a handful;
// the rest are there for clients that connect and keep quiet until the time limit drops them.
constexpr const char* kWorkerThreads = "12";
// A request must arrive whole within this time, and an idle kept-alive connection is closed after
// the keep-alive limit, so a silent client gives its worker back soon.
constexpr const char* kRequestTimeoutMs = "10000";
constexpr const char* kKeepAliveTimeoutMs = "5000";
// Requests of this tool are a line and a few headers; anything larger is refused.
constexpr const char* kMaxRequestSize = "8192";

constexpr std::size_t kMaxLoggedError = 512;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Decode(const std::string& text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            plain += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            plain += char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

const char* ReasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    default:
        return "";
    }
}

// civetweb reports why it could not start (a port in use, an address not found) through its log
// callback, before mg_start returns; the last such message explains the failure.
std::mutex startErrorLock;
std::string startError;

int KeepStartError(const mg_connection*, const char* message)
{
    const std::lock_guard<std::mutex> guard(startErrorLock);
    startError.assign(message, strnlen(message, kMaxLoggedError));
    return 1;
}

} // namespace

std::map<std::string, std::string> ParseQuery(const std::string& query)
{
    std::map<std::string, std::string> parameters;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos)
                parameters[Decode(pair)] = "";
            else
                parameters[Decode(pair.substr(0, equals))] = Decode(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return parameters;
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer()
{
    if (context_ != nullptr) {
        mg_stop(context_);
        mg_exit_library();
    }
}

void HttpServer::Route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }

bool HttpServer::Listen(const std::string& address, std::string& error)
{
    const char* options[] = {"listening_ports", address.c_str(),
                             "num_threads", kWorkerThreads,
                             "request_timeout_ms", kRequestTimeoutMs,
                             "keep_alive_timeout_ms", kKeepAliveTimeoutMs,
                             "enable_keep_alive", "yes",
                             "max_request_size", kMaxRequestSize,
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = &KeepStartError;
    {
        const std::lock_guard<std::mutex> guard(startErrorLock);
        startError.clear();
    }
    mg_init_library(0);
    context_ = mg_start(&callbacks, nullptr, options);
    if (context_ == nullptr) {
        mg_exit_library();
        const std::lock_guard<std::mutex> guard(startErrorLock);
        error = "cannot listen on " + address + (startError.empty() ? std::string() : ": " + startError);
        return false;
    }
    mg_set_request_handler(context_, "/", &HttpServer::Dispatch, this);
    return true;
}

int HttpServer::Port() const
{
    if (context_ == nullptr)
        return 0;
    mg_server_port ports[4]{};
    const int count = mg_get_server_ports(context_, 4, ports);
    return count > 0 ? ports[0].port : 0;
}

int HttpServer::Dispatch(mg_connection* connection, void* self)
{
    return static_cast<const HttpServer*>(self)->Answer(connection);
}

int HttpServer::Answer(mg_connection* connection) const
{
    const mg_request_info* info = mg_get_request_info(connection);
    const std::string method = info->request_method != nullptr ? info->request_method : "";
    const bool head = method == "HEAD";

    HttpResponse response;
    std::string allow;
    if (method != "GET" && !head) {
        response = {405, "text/plain; charset=utf-8", "only GET and HEAD are served here\n"};
        allow = "Allow: GET, HEAD\r\n";
    } else {
        HttpRequest request;
        request.path = info->local_uri != nullptr ? info->local_uri : "";
        if (info->query_string != nullptr)
            request.query = ParseQuery(info->query_string);
        const auto route = routes_.find(request.path);
        if (route == routes_.end())
            response = {404, "text/plain; charset=utf-8", "not found\n"};
        else
            response = route->second(request);
    }

    const std::string cache = response.maxAgeSeconds > 0
        ? "Cache-Control: max-age=" + std::to_string(response.maxAgeSeconds) + "\r\n"
        : std::string("Cache-Control: no-store\r\n");
    char header[512];
    std::snprintf(header, sizeof header,
                  "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%s%s"
                  "X-Content-Type-Options: nosniff\r\n\r\n",
                  response.status, ReasonOf(response.status), response.contentType.c_str(), response.body.size(),
                  cache.c_str(), allow.c_str());
    mg_write(connection, header, std::strlen(header));
    if (!head)
        mg_write(connection, response.body.data(), response.body.size());
    return response.status;
}

} // namespace kelvo::log
