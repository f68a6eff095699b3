#include "http_server.h"

#include "basic_auth.h"
#include "web_config.h"

#include <microhttpd.h>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kelvo::log {

namespace {

// A few threads, each waiting on its own share of the connections: a request is answered in
// microseconds, so they are there for the one that checks a password (a bcrypt, tens of
// milliseconds) while the others go on.
constexpr unsigned kThreads = 4;
// Seconds without any activity after which a connection is dropped: a silent client, a request
// stopped half-way, a handshake never finished, a kept-alive connection left unused.
constexpr unsigned kIdleTimeoutSeconds = 10;
// Connections at once, and from one client address. Below the usual 1024 descriptors, with room
// for the serial line and the history files; one address never takes more than a third.
constexpr unsigned kMaxConnections = 768;
constexpr unsigned kMaxConnectionsPerAddress = 256;
// Requests of this tool are a line and a few headers; anything larger is refused.
constexpr std::size_t kConnectionMemory = 16 * 1024;

constexpr char kRealm[] = "kelvo-log";

// On every answer, with or without a web configuration file: no guessing of types, no framing,
// and the page runs only its own files.
const std::map<std::string, std::string>& SecurityHeaders()
{
    static const std::map<std::string, std::string> headers = {
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'"},
    };
    return headers;
}

MHD_Result KeepParameter(void* query, MHD_ValueKind, const char* name, const char* value)
{
    if (name != nullptr)
        (*static_cast<std::map<std::string, std::string>*>(query))[name] = value != nullptr ? value : "";
    return MHD_YES;
}

// Splits "HOST:PORT" (the host may be "[v6]"); false when there is no port.
bool SplitAddress(const std::string& address, std::string& host, std::string& port)
{
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return false;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return true;
}

int ListenOn(const std::string& address, std::string& reason)
{
    std::string host, port;
    if (!SplitAddress(address, host, port)) {
        reason = "not HOST:PORT";
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
        reason = ::gai_strerror(status);
        return -1;
    }
    int fd = -1;
    for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      candidate->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0)
            break;
        reason = std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

} // namespace

HttpServer::HttpServer() = default;

HttpServer::~HttpServer()
{
    if (daemon_ != nullptr)
        MHD_stop_daemon(daemon_); // closes the listening socket too
    else if (listenSocket_ >= 0)
        ::close(listenSocket_);
}

void HttpServer::Route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }

bool HttpServer::UseWebConfig(const std::string& path, std::vector<std::string>& warnings, std::string& error)
{
    webConfig_ = WebConfigFile::Open(path, error);
    if (!webConfig_)
        return false;
    passwords_ = std::make_unique<PasswordCheck>();
    const std::shared_ptr<const WebConfig> config = webConfig_->Current();
    tls_ = bool(config->tls);
    if (!config->users.empty())
        passwords_->Prepare(config->users);
    for (const std::string& warning : config->warnings)
        warnings.push_back(path + ": " + warning);
    return true;
}

std::string HttpServer::Scheme() const { return tls_ ? "https" : "http"; }

bool HttpServer::Listen(const std::string& address, std::string& error)
{
    std::string reason;
    listenSocket_ = ListenOn(address, reason);
    if (listenSocket_ < 0) {
        error = "cannot listen on " + address + ": " + reason;
        return false;
    }
    const auto dispatch = [](void* self, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* uploadData, std::size_t* uploadSize,
                             void** state) -> MHD_Result {
        return Dispatch(self, connection, url, method, version, uploadData, uploadSize, state) != 0 ? MHD_YES : MHD_NO;
    };
    const auto notify = [](void* self, MHD_Connection* connection, void** socketState,
                           MHD_ConnectionNotificationCode event) { Notify(self, connection, socketState, int(event)); };

    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
    std::shared_ptr<const WebConfig> config = webConfig_ ? webConfig_->Current() : nullptr;
    if (tls_)
        flags |= MHD_USE_TLS;
    // The daemon's own certificate stands until the first connection takes the configuration as
    // it is then; every connection after that takes the newest one.
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, listenSocket_, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, kThreads, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(kConnectionMemory), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(static_cast<MHD_NotifyConnectionCallback>(notify)), this},
    };
    if (config && config->tls) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(config->tls->CertificatePem().c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(config->tls->KeyPem().c_str())});
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(config->tls->Priorities().c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, dispatch, this, MHD_OPTION_ARRAY, options.data(),
                               MHD_OPTION_END);
    if (daemon_ == nullptr) {
        ::close(listenSocket_);
        listenSocket_ = -1;
        error = "cannot listen on " + address + ": the HTTP server did not start";
        return false;
    }
    return true;
}

int HttpServer::Port() const
{
    if (listenSocket_ < 0)
        return 0;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

void HttpServer::Notify(void* self, MHD_Connection* connection, void** socketState, int event)
{
    auto* server = static_cast<HttpServer*>(self);
    if (!server->tls_)
        return;
    if (event == MHD_CONNECTION_NOTIFY_STARTED) {
        // The handshake is still to come: it takes the certificate, the client policy and the
        // versions the file names now, and keeps them alive until the connection ends.
        const std::shared_ptr<const WebConfig> config = server->webConfig_->Current();
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        if (info == nullptr || config->tls == nullptr)
            return;
        if (config->tls->Apply(static_cast<gnutls_session_t>(info->tls_session)))
            *socketState = new std::shared_ptr<const TlsContext>(config->tls);
    } else if (event == MHD_CONNECTION_NOTIFY_CLOSED) {
        delete static_cast<std::shared_ptr<const TlsContext>*>(*socketState);
        *socketState = nullptr;
    }
}

int HttpServer::Dispatch(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                         const char*, std::size_t* uploadSize, void** state)
{
    // A body is never wanted here: the answer goes out at once, and a body is not read.
    (void)uploadSize;
    (void)state;
    return static_cast<const HttpServer*>(self)->Answer(connection, url != nullptr ? url : "",
                                                        method != nullptr ? method : "");
}

int HttpServer::Answer(MHD_Connection* connection, const std::string& url, const std::string& method) const
{
    const std::shared_ptr<const WebConfig> config = webConfig_ ? webConfig_->Current() : nullptr;
    const bool head = method == MHD_HTTP_METHOD_HEAD;

    HttpResponse response;
    std::map<std::string, std::string> headers = SecurityHeaders();
    bool allowed = true;
    if (config && !config->users.empty()) {
        char* password = nullptr;
        char* user = MHD_basic_auth_get_username_password(connection, &password);
        allowed = user != nullptr && password != nullptr
            && passwords_->Verify(config->users, user, password);
        if (password != nullptr) {
            std::memset(password, 0, std::strlen(password));
            MHD_free(password);
        }
        if (user != nullptr)
            MHD_free(user);
    }
    if (!allowed) {
        response = {401, "text/plain; charset=utf-8", "a user name and password are needed\n"};
    } else if (method != MHD_HTTP_METHOD_GET && !head) {
        response = {405, "text/plain; charset=utf-8", "only GET and HEAD are served here\n"};
        headers["Allow"] = "GET, HEAD";
    } else {
        HttpRequest request;
        request.path = url;
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &KeepParameter, &request.query);
        const auto route = routes_.find(request.path);
        if (route == routes_.end())
            response = {404, "text/plain; charset=utf-8", "not found\n"};
        else
            response = route->second(request);
    }

    headers["Content-Type"] = response.contentType;
    headers["Cache-Control"] =
        response.maxAgeSeconds > 0 ? "max-age=" + std::to_string(response.maxAgeSeconds) : std::string("no-store");
    if (config) {
        for (const auto& [name, value] : config->headers)
            headers[name] = value;
    }
    MHD_Response* answer = MHD_create_response_from_buffer(response.body.size(), response.body.data(),
                                                           MHD_RESPMEM_MUST_COPY);
    if (answer == nullptr)
        return 0;
    for (const auto& [name, value] : headers)
        MHD_add_response_header(answer, name.c_str(), value.c_str());
    const MHD_Result queued = response.status == 401
        ? MHD_queue_basic_auth_fail_response(connection, kRealm, answer)
        : MHD_queue_response(connection, unsigned(response.status), answer);
    MHD_destroy_response(answer);
    return queued == MHD_YES ? 1 : 0;
}

} // namespace kelvo::log
