/*
 * Runs a relay simulator behind an RFC 2217 listener in a fresh temporary directory and, for the
 * Ser2net front, a ser2net child process in front of it. Start makes the directory, configures and
 * starts the simulator with any extra relays, then for ser2net writes its YAML configuration,
 * spawns it with output sent to a log, and polls the kernel's TCP tables until its port listens.
 * Stop ends ser2net before the simulator it connects to, and the destructor calls Stop and then
 * removes the directory. Url hands out the port of whichever front was chosen.
 */
#include "hidden_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvo::sim::testing {

namespace {

// The value the state column of /proc/net/tcp holds for a listening socket.
constexpr unsigned kTcpListen = 0x0A;
constexpr auto kStartBound = std::chrono::seconds(20);

// A loopback port nothing listens on at the moment of asking (the kernel's pick).
std::uint16_t FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding with port 0 makes the kernel pick a free port; getsockname reads the pick back, and
    // closing the socket frees the port for ser2net to bind.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Whether something listens on the loopback port, as the kernel's tables say: connecting to
// ser2net to find out would make it connect to the simulator.
bool Listening(std::uint16_t port)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table is a header.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // The local address is hexadecimal "address:port", so "0100007F:1F90" gives port
            // 0x1F90 = 8080.
            const unsigned localPort = static_cast<unsigned>(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16));
            if (localPort == port && std::stoul(state, nullptr, 16) == kTcpListen) return true;
        }
    }
    return false;
}

template <class Done>
bool WaitUntil(Done done, std::chrono::seconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    // Checks every 5 ms and returns false once the deadline has passed with `done` still false.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

std::string HiddenRelay::Ser2netProgram()
{
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return {};
}

HiddenRelay::HiddenRelay(Options options) : options_(std::move(options)) {}

HiddenRelay::~HiddenRelay()
{
    Stop();
    std::error_code ec;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ec);
}

bool HiddenRelay::Start(std::string& error)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-hidden-relay-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so `pattern` becomes the new directory's path.
    if (!mkdtemp(pattern.data())) return error = "no temporary directory", false;
    directory_ = pattern;

    SimulatorOptions sim;
    sim.portDirectory = directory_ / "ports"; // a network front places no link; kept apart anyway
    sim.line = options_.line;
    sim.slaveAddress = options_.address;
    sim.drift = options_.drift;
    sim.delivery = options_.delivery;
    sim.adapter.latency = options_.adapterLatency;
    sim.network.emplace();
    // The simulator's ListeningPort, not this 0, is what Url and ser2net's connector use later.
    sim.network->address = {NetworkRole::Rfc2217Server, "127.0.0.1", 0};
    simulator_ = std::make_unique<RelaySimulator>(sim);
    // Extra relays take the next addresses, e.g. address 17 with three relays adds 18 and 19.
    for (int further = 1; further < options_.relays; ++further)
        simulator_->AddRelay(static_cast<std::uint8_t>(options_.address + further));
    if (!simulator_->Start(error)) return false;
    // The simulator's own listener needs no ser2net.
    return options_.front == Front::Rfc2217Listener || StartSer2net(error);
}

bool HiddenRelay::StartSer2net(std::string& error)
{
    const std::string program = Ser2netProgram();
    if (program.empty()) return error = "ser2net is not installed (scripts/deps.sh installs it)", false;
    ser2netPort_ = FreeLoopbackPort();
    const std::filesystem::path config = directory_ / "ser2net.yaml";
    {
        std::ofstream out(config);
        // The accepter speaks RFC 2217 to the client; the connector is an RFC 2217 client of the
        // simulator, to which ser2net passes on each setting the client makes.
        out << "connection: &hidden\n"
            << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << ser2netPort_ << "\n"
            << "  connector: telnet(rfc2217),tcp,127.0.0.1," << simulator_->ListeningPort() << "\n";
    }
    const std::string log = (directory_ / "ser2net.log").string();
    const std::string pidFile = (directory_ / "ser2net.pid").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // ser2net's stdout is appended to the log, and the next action sends its stderr to the same
    // file.
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    // -n: in the foreground, a child of the test.
    std::vector<std::string> args = {program, "-n", "-c", config.string(), "-P", pidFile};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // On success ser2net_ holds the child's pid, which Stop later signals and reaps.
    const int spawned = posix_spawn(&ser2net_, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        ser2net_ = -1;
        return error = "ser2net could not be started", false;
    }
    // The error names the log so a failed start can be diagnosed.
    if (!WaitUntil([this] { return Listening(ser2netPort_); }, kStartBound)) {
        return error = "ser2net does not listen on " + std::to_string(ser2netPort_) + " (see " + log + ")", false;
    }
    return true;
}

void HiddenRelay::Stop()
{
    // The pid check and the reset to -1 make a second Stop do nothing here; waitpid reaps the
    // child so it does not linger as a zombie.
    if (ser2net_ > 0) {
        kill(ser2net_, SIGTERM);
        int status = 0;
        waitpid(ser2net_, &status, 0);
        ser2net_ = -1;
    }
    // Runs after ser2net has ended, because ser2net is itself a client of the simulator.
    if (simulator_) simulator_->Stop();
}

std::string HiddenRelay::Url() const
{
    // ser2netPort_ is set only when StartSer2net ran, so the Ser2net front must have been started
    // before Url is asked.
    const std::uint16_t port = options_.front == Front::Ser2net ? ser2netPort_ : simulator_->ListeningPort();
    return "rfc2217://127.0.0.1:" + std::to_string(port);
}

bool HiddenRelay::WaitForNegotiatedLine(const ClientLine& line, std::chrono::seconds bound) const
{
    return WaitUntil([&] { return NegotiatedLine() == line; }, bound);
}

} // namespace kelvo::sim::testing
