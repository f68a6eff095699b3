// kelvo-log's HTTP endpoint as clients meet it: the built tool polling the relay simulator, spoken
// to over real loopback sockets. Clients that connect and say nothing, or stop half-way through a
// request, must not keep a scrape or the status page waiting; requests that are not ours are
// refused and leave the server serving.
#include "log_tool_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::logtest {

namespace {

using namespace std::chrono_literals;

// What a client waits for an answer. The server drops a silent client after 10 s; an answer that
// only came once the silent clients ahead of it had been dropped would come too late for this.
constexpr auto kAnswerLimit = 5s;

class Client {
public:
    explicit Client(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const timeval limit{std::chrono::duration_cast<std::chrono::seconds>(kAnswerLimit).count(), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected; }

    bool Send(const std::string& text)
    {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t put = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            sent += std::size_t(put);
        }
        return true;
    }

    // Everything the server sends until it closes, or until the answer limit passes.
    std::string ReadAll()
    {
        std::string answer;
        char buffer[8192];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, std::size_t(got));
        return answer;
    }

private:
    int fd = -1;
    bool connected = false;
};

struct Answer {
    int status = 0; // 0: no answer, or not HTTP
    std::string body;
};

Answer Parse(const std::string& text)
{
    Answer answer;
    if (text.rfind("HTTP/1.", 0) == 0 && text.size() > 12)
        answer.status = std::atoi(text.c_str() + 9);
    const std::size_t body = text.find("\r\n\r\n");
    if (body != std::string::npos)
        answer.body = text.substr(body + 4);
    return answer;
}

Answer Request(int port, const std::string& method, const std::string& path)
{
    Client client(port);
    if (!client.Connected() || !client.Send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
        return {};
    return Parse(client.ReadAll());
}

class LogHttpTest : public LogToolTest {
protected:
    void SetUp() override
    {
        LogToolTest::SetUp();
        StartRelay();
        Relay().Model().SetTemperature(1, 23);
        StartTool({"--interval", "1"});
        ASSERT_TRUE(WaitFor([&] { return MetricsPort() != 0; }, 10s)) << ErrorOutput();
        port = MetricsPort();
        ASSERT_TRUE(WaitFor([&] { return Request(port, "GET", "/metrics").body.find("kelvo_temperature_celsius{relay=\"1\",sensor=\"1\"} 23") != std::string::npos; }, 20s))
            << ErrorOutput();
    }

    // The scrape and the page, both whole.
    void ExpectServing()
    {
        const Answer metrics = Request(port, "GET", "/metrics");
        EXPECT_EQ(metrics.status, 200);
        EXPECT_NE(metrics.body.find("kelvo_relay_up{relay=\"1\"} 1"), std::string::npos) << metrics.body;
        const Answer page = Request(port, "GET", "/");
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("</html>"), std::string::npos);
        const Answer state = Request(port, "GET", "/state.json");
        EXPECT_EQ(state.status, 200);
        EXPECT_NE(state.body.find("\"address\":1"), std::string::npos) << state.body;
    }

    int port = 0;
};

TEST_F(LogHttpTest, SilentAndHalfFinishedClientsHoldNoScrapeBack)
{
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(silent.back()->Connected());
    }
    auto halfway = std::make_unique<Client>(port);
    ASSERT_TRUE(halfway->Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Ag"));
    silent.push_back(std::move(halfway));

    ExpectServing();
    EXPECT_EQ(Request(port, "GET", "/history.json?relay=1").status, 200);
}

// As many as a network of browsers, or one careless client, leaves open: the scrape and the page
// must still be answered, well within Prometheus's scrape time-out (the time is the benchmark's).
TEST_F(LogHttpTest, TwoHundredIdleConnectionsHoldNoScrapeBack)
{
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(idle.back()->Connected()) << i;
        if (i % 2 == 1) {
            ASSERT_TRUE(idle.back()->Send("GET /state.json HTTP/1.1\r\nHost: 127.0.0.1\r\nAcc"));
        }
    }
    ExpectServing();
}

TEST_F(LogHttpTest, RequestsThatAreNotOursAreRefusedAndServingGoesOn)
{
    struct Case {
        const char* name;
        std::string request;
        std::vector<int> statuses; // any of these, or the connection closed with no answer (0)
    };
    const std::string huge = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(200 * 1024, 'x') + "\r\n\r\n";
    const std::vector<Case> cases = {
        {"unknown path", "GET /etc/passwd HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", {404}},
        {"page file outside the page", "GET /../CMakeLists.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", {404, 400}},
        {"POST", "POST /state.json HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", {405}},
        {"PUT", "PUT /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", {405}},
        {"DELETE", "DELETE / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", {405}},
        {"relay not on the line", "GET /history.json?relay=9 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", {404}},
        {"huge headers", huge, {413, 431, 400, 0}},
        {"no request line", "\x01\x02\x03 garbage\r\n\r\n", {400, 0}},
        {"no version", "GET /metrics\r\n\r\n", {400, 505, 0}},
        {"binary noise", std::string(4096, '\xff') + "\r\n\r\n", {400, 413, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port);
        ASSERT_TRUE(client.Connected());
        client.Send(c.request); // a server that refuses early may close before all of it is sent
        const Answer answer = Parse(client.ReadAll());
        EXPECT_TRUE(std::find(c.statuses.begin(), c.statuses.end(), answer.status) != c.statuses.end())
            << "status " << answer.status;
        ExpectServing();
    }
}

TEST_F(LogHttpTest, HeadAnswersWithoutABody)
{
    Client client(port);
    ASSERT_TRUE(client.Send("HEAD /state.json HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    const std::string text = client.ReadAll();
    EXPECT_EQ(Parse(text).status, 200);
    EXPECT_NE(text.find("Content-Length: "), std::string::npos);
    EXPECT_TRUE(Parse(text).body.empty()) << text;
}

TEST_F(LogToolTest, AnAddressThatIsTakenEndsTheToolWithItsReason)
{
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string listen = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    StartRelay();
    StartTool({"--listen", listen});
    ASSERT_TRUE(WaitFor([&] { return ErrorOutput().find("cannot listen on " + listen) != std::string::npos; }, 10s))
        << ErrorOutput();
    EXPECT_EQ(StopTool(10s), 1);
    ::close(taken);
}

} // namespace

} // namespace kelvo::logtest
