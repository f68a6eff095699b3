// libFuzzer target: any bytes a client may send to kelvo-log's HTTP port, against the real server
// (libmicrohttpd under HttpServer, the status page's routes over a history file) with a password
// file: user "kelvo", password "secret", as bcrypt. Each input is one connection: its bytes and an
// empty line, then the end of the client's sending; the server's answers are read to its close. The property: never
// a 200 without the right password, that is without the one Base64 text of "kelvo:secret"
// somewhere in the request (a 401 for the right password on a bad request is not a fault, a 200
// for anything else is). Nothing may crash, and the server keeps answering.
//
// Input: byte 0 steers. Bit 0 puts the right Authorization header after the request line (so the
// routes behind the password are reached: the request target and the history's query). Bit 1
// sends the rest as it is; otherwise the rest's first line is the request target (without the
// spaces and control characters that would end it), sent as "<method> <target> HTTP/1.1" with
// the method from bits 2-3, and the lines after it are the headers.
#include "http_server.h"
#include "status_page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kelvo::log;

// A broken property names its line before the abort that libFuzzer reports.
void Require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "%s:%d: the property does not hold\n", __FILE__, line);
        std::abort();
    }
}

// "kelvo:secret": twelve bytes, so its Base64 has no padding and one form only.
constexpr std::string_view kRightCredentials = "a2Vsdm86c2VjcmV0";
// "secret" at bcrypt's least cost (htpasswd -nbBC 4 kelvo secret), so that every wrong password
// costs the fuzzer a millisecond, not tens.
constexpr std::string_view kPasswordHash = "$2y$04$kS6EPxy7kGbL7fbgIFZOFO5YC6dLWhXSkM31IqldtZbYqjF4xMe1u";

struct Server {
    std::filesystem::path directory;
    std::unique_ptr<StatusPage> page;
    HttpServer http;
    int port = 0;
};

Server& TheServer()
{
    static Server* server = [] {
        auto* made = new Server;
        char name[] = "/tmp/kelvo-fuzz-http-XXXXXX";
        Require(mkdtemp(name) != nullptr);
        static std::string folder; // removed when the run ends
        folder = name;
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(folder, error);
        });
        made->directory = name;
        const std::string config = (made->directory / "web.yml").string();
        std::ofstream(config) << "basic_auth_users:\n  kelvo: '" << kPasswordHash << "'\n";
        made->page = std::make_unique<StatusPage>(
            StatusPageSettings{"COM3", {1, 2}, made->directory.string(), std::chrono::seconds(1), "/nonexistent/chart.js"});
        made->page->Serve(made->http);
        std::vector<std::string> warnings;
        std::string error;
        Require(made->http.UseWebConfig(config, warnings, error));
        Require(made->http.Listen("127.0.0.1:0", error));
        made->port = made->http.Port();
        return made;
    }();
    return *server;
}

// The server's answers to `request`, sent on a connection of its own, read to its close.
std::string Exchange(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Require(fd >= 0);
    // An answer takes milliseconds (a bcrypt at the least cost); one that never comes (bytes the
    // server keeps waiting on until its idle time) costs this much and is no 200.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Require(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may stop reading a request it refuses
        sent += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return answer;
}

// Whether any answer (pipelined requests get one each) is a 200.
bool AnyOk(const std::string& answers)
{
    return answers.find("HTTP/1.1 200 ") != std::string::npos || answers.find("HTTP/1.0 200 ") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Server& server = TheServer();
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string request;
    if ((data[0] & 2) != 0) {
        request = rest;
    } else {
        static const char* const kMethods[] = {"GET", "HEAD", "POST", "OPTIONS"};
        const std::size_t lineEnd = std::min(rest.find('\n'), rest.size());
        std::string target;
        for (const char c : rest.substr(0, lineEnd)) {
            if (static_cast<unsigned char>(c) > ' ' && c != 0x7F)
                target += c;
        }
        request = std::string(kMethods[(data[0] >> 2) & 3]) + " " + (target.empty() ? "/" : target) + " HTTP/1.1\r\n"
            + (lineEnd < rest.size() ? rest.substr(lineEnd + 1) : std::string());
    }
    if ((data[0] & 1) != 0) {
        const std::size_t lineEnd = request.find('\n');
        const std::string header = "Authorization: Basic " + std::string(kRightCredentials) + "\r\n";
        request.insert(lineEnd == std::string::npos ? request.size() : lineEnd + 1, header);
    }
    // An empty line ends whatever head the input left open: a server rightly waits its idle
    // time for the rest of a head, which is no test of anything here.
    request += "\r\n\r\n";
    if (AnyOk(Exchange(server.port, request)))
        Require(request.find(kRightCredentials) != std::string::npos);
    return 0;
}
