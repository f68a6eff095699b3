// A network line whose server host vanishes without a word (power cut, cable pulled): no FIN, no
// reset, every packet lost. The connection stays half-open on the library's side until the
// library itself gives it up; it must do so within its keepalive's bound even while the line is
// polled, when there is always a request in flight and keepalive alone never probes.
//
// The host's vanishing is real: the test runs in a child process with a network namespace of its
// own, whose loopback it takes down under the open connection, so the kernel drops every packet
// both ways, as on a dead link. Nothing is faked; the port is the library's raw TCP port.
#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "network_line.h"
#include "serial_port.h"

namespace kelvo::link {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Far beyond the keepalive's bound (5 s idle, three probes 2 s apart) and the kernel's
// retransmission timer, far short of the quarter of an hour the kernel retransmits by itself.
constexpr auto kGiveUpBound = 90s;

// Exit codes of the child.
constexpr int kGaveUp = 0;
constexpr int kNeverGaveUp = 1;
constexpr int kNoNamespace = 2;
constexpr int kBrokenSetup = 3;

bool SetLoopback(bool up)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        request.ifr_flags = static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
        done = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return done;
}

// A network namespace of this (single-threaded, forked) process's own: as root directly, otherwise
// inside a user namespace of its own.
bool OwnNetwork()
{
    return unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
}

// The child: connects, exchanges once, takes the loopback down and polls on as the program's
// worker does until the port reports the connection gone.
int HalfOpenChild()
{
    if (!OwnNetwork())
        return kNoNamespace;
    if (!SetLoopback(true))
        return kBrokenSetup;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return kBrokenSetup;
    const std::string url = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::unique_ptr<SerialPort> port = MakeNetworkPort(url);
    PortSetup setup;
    setup.timeouts.readQuietGap = 0ns;
    if (!port || port->SetUp(setup))
        return kBrokenSetup;
    const int server = accept(listener, nullptr, nullptr);
    if (server < 0)
        return kBrokenSetup;

    // One exchange while the host is there.
    const std::array<std::uint8_t, 8> request = {1, 3, 1, 0, 0, 1, 0x85, 0xF6};
    const std::array<std::uint8_t, 7> answer = {1, 3, 2, 0, 81, 0x79, 0xB8};
    std::array<std::uint8_t, 16> buffer{};
    if (!port->DiscardReceived() || !port->Write(request) || recv(server, buffer.data(), buffer.size(), 0) != 8 ||
        send(server, answer.data(), answer.size(), 0) != 7 || port->WaitForInput(Clock::now() + 5s) != InputWait::Arrived)
        return kBrokenSetup;
    port->ReadReceived(buffer);

    // The host vanishes: every packet is dropped from now on, and no connection can be made.
    if (!SetLoopback(false))
        return kBrokenSetup;
    const Clock::time_point vanished = Clock::now();
    while (Clock::now() - vanished < kGiveUpBound) {
        // Before every request the port makes a connection anew when it has given the old one up,
        // which fails while the loopback is down.
        if (!port->DiscardReceived()) {
            std::printf("gave the connection up after %.1f s\n",
                        std::chrono::duration<double>(Clock::now() - vanished).count());
            std::fflush(stdout);
            return kGaveUp;
        }
        if (!port->Write(request))
            continue;
        port->WaitForInput(Clock::now() + 300ms);
    }
    return kNeverGaveUp;
}

TEST(NetworkHalfOpen, APolledConnectionToAVanishedHostIsGivenUpWithinTheKeepalivesBound)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(HalfOpenChild());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), kNoNamespace) << "no network namespace could be made (root, or user namespaces)";
    ASSERT_NE(WEXITSTATUS(status), kBrokenSetup) << "the connection could not be made and used";
    EXPECT_EQ(WEXITSTATUS(status), kGaveUp) << "the half-open connection was still held after "
                                            << std::chrono::duration<double>(kGiveUpBound).count() << " s";
}

} // namespace
} // namespace kelvo::link
