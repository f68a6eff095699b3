/*
 * Builds and runs the simulator. Start opens a stop eventfd and two pseudo-terminals, one for port
 * users and one for the Modbus device. It wires the device server, the line emulator and, when
 * configured, a network front, then gives each part its own thread. Stop makes the eventfd
 * readable, joins the threads, removes the COM link and frees the parts. The relay models belong
 * to the simulator rather than to Parts, so their registers persist across restarts. The port is
 * exposed either through the network front or through a COM link, never both.
 */
#include "kelvo/sim/relay_simulator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "line_emulator.h"
#include "master_line.h"
#include "modbus_device.h"
#include "network_front.h"
#include "port_directory.h"
#include "port_link.h"
#include "pseudo_terminal.h"

namespace kelvo::sim {

std::filesystem::path DefaultPortDirectory() { return kelvo::link::CurrentPortDirectory(); }

namespace {

// A real adapter's timer runs from whenever it was plugged in.
std::chrono::nanoseconds AdapterPhase(const SimulatorOptions::Adapter& adapter, std::uint32_t seed)
{
    // An explicit phase is used as given. Otherwise the seed picks a point in [0, latency) in
    // microseconds: a latency of 2 ms gives 0 to 1999 µs, the same seed always gives the same
    // phase, and zero latency gives zero.
    if (adapter.phase) return *adapter.phase;
    const auto latency = std::chrono::duration_cast<std::chrono::microseconds>(adapter.latency).count();
    if (latency <= 0) return {};
    std::mt19937 random(seed);
    return std::chrono::microseconds(std::uniform_int_distribution<long>(0, latency - 1)(random));
}

} // namespace

// Everything that exists only while the simulator runs, in the order it is torn down last.
struct RelaySimulator::Parts {
    // Declared first and therefore destroyed last, so the stop descriptor outlives every part
    // whose Run loop watches it.
    UniqueFd stop;
    PseudoTerminal port;
    PseudoTerminal device;
    std::unique_ptr<ModbusDevice> server;
    std::unique_ptr<MasterLine> masterLine; // behind rfc2217:// only
    std::unique_ptr<LineEmulator> line;
    std::unique_ptr<NetworkFront> front;
    std::filesystem::path link;
    std::thread serverThread;
    std::thread lineThread;
    std::thread frontThread;
};

RelaySimulator::RelaySimulator(SimulatorOptions options)
    : options_(std::move(options)), model_(options_.drift, options_.seed)
{
    if (options_.portDirectory.empty()) options_.portDirectory = DefaultPortDirectory();
}

RelaySimulator::~RelaySimulator() { Stop(); }

bool RelaySimulator::Start(std::string& error)
{
    if (parts_) return error = "already running", false;
    auto parts = std::make_unique<Parts>();
    parts->stop = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!parts->stop) return error = "eventfd failed", false;
    // On any early return, the partly built Parts is freed as `parts` leaves scope; no thread has
    // been started yet.
    if (!OpenPseudoTerminal(parts->port, error) || !OpenPseudoTerminal(parts->device, error)) return false;

    parts->server = std::make_unique<ModbusDevice>(model_, parts->stop.Get());
    if (!parts->server->Open(parts->device.slavePath, options_.line, options_.slaveAddress, error)) return false;

    LineEmulatorConfig config;
    config.portMaster = parts->port.master.Get();
    config.portSlave = parts->port.slave.Get();
    config.deviceMaster = parts->device.master.Get();
    config.stopFd = parts->stop.Get();
    config.relayLine = options_.line;
    config.slaveAddress = options_.slaveAddress;
    // Relays are attached only here, so one added by AddRelay while running joins at the next
    // Start.
    for (auto& [address, model] : otherRelays_) {
        config.otherAddresses.push_back(address);
        parts->server->AddRelay(address, *model);
    }
    config.turnaround = options_.turnaround;
    // Whole delivery is chosen only by Delivery::Whole; any other delivery setting leaves it
    // false.
    config.wholeAnswers = options_.delivery == SimulatorOptions::Delivery::Whole;
    config.adapterLatency = options_.adapter.latency;
    config.adapterPhase = AdapterPhase(options_.adapter, options_.seed);
    config.echo = options_.adapter.echo;
    config.turnaroundByte = options_.adapter.turnaroundByte;
    // A MasterLine exists only for the RFC 2217 role; other roles leave config.masterLine null.
    if (options_.network && options_.network->address.role == NetworkRole::Rfc2217Server) {
        parts->masterLine = std::make_unique<MasterLine>(UartOf(options_.line));
        config.masterLine = parts->masterLine.get();
    }
    parts->line = std::make_unique<LineEmulator>(config, *parts->server, faults_, log_);

    if (options_.network) {
        NetworkFrontConfig front;
        front.address = options_.network->address;
        front.portPath = parts->port.slavePath;
        front.line = options_.line;
        front.stopFd = parts->stop.Get();
        front.idleTimeout = options_.network->idleTimeout;
        front.gatewayTimeout = options_.network->gatewayTimeout;
        front.observer = networkObserver_;
        front.masterLine = parts->masterLine.get();
        parts->front = std::make_unique<NetworkFront>(std::move(front));
        if (!parts->front->Open(error)) return false;
        listeningPort_ = parts->front->Port();
    } else {
        parts->link = ComLinkPath(options_.portDirectory, options_.comNumber);
        if (!PlaceLink(parts->link, parts->port.slavePath, error)) return false;
    }

    // The threads start only after every open has succeeded, so no failure path leaves a thread to
    // join.
    parts->serverThread = std::thread([server = parts->server.get()] { server->Run(); });
    parts->lineThread = std::thread([line = parts->line.get()] { line->Run(); });
    if (parts->front) parts->frontThread = std::thread([front = parts->front.get()] { front->Run(); });
    // devicePath_ is kept outside Parts, so it still names the last port after Stop.
    devicePath_ = parts->port.slavePath;
    // parts_ is set last, so Running reports true only once all threads are started.
    parts_ = std::move(parts);
    return true;
}

void RelaySimulator::Stop()
{
    if (!parts_) return;
    const std::uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which ends each Run loop; the write's result is
    // ignored.
    [[maybe_unused]] const auto written = write(parts_->stop.Get(), &one, sizeof one);
    parts_->serverThread.join();
    parts_->lineThread.join();
    // The front thread is joinable only when a network front was started.
    if (parts_->frontThread.joinable()) parts_->frontThread.join();
    // RemoveLink deletes the link only while it still leads to this run's pseudo-terminal.
    if (!parts_->link.empty()) RemoveLink(parts_->link, parts_->port.slavePath);
    parts_.reset();
}

RelayModel& RelaySimulator::AddRelay(std::uint8_t slaveAddress)
{
    std::unique_ptr<RelayModel>& model = otherRelays_[slaveAddress];
    // The seed is offset by the address so each relay drifts differently; asking again for an
    // existing address returns that model unchanged.
    if (!model) model = std::make_unique<RelayModel>(options_.drift, options_.seed + slaveAddress);
    return *model;
}

RelayModel* RelaySimulator::ModelAt(std::uint8_t slaveAddress)
{
    // The main address is checked first, so a model added under the main address is never returned
    // here.
    if (slaveAddress == options_.slaveAddress) return &model_;
    const auto other = otherRelays_.find(slaveAddress);
    return other != otherRelays_.end() ? other->second.get() : nullptr;
}

bool RelaySimulator::Running() const { return parts_ != nullptr; }

const std::string& RelaySimulator::DevicePath() const { return devicePath_; }

std::string RelaySimulator::ListeningUrl() const
{
    if (!options_.network) return {};
    ListenAddress address = options_.network->address;
    address.port = listeningPort_;
    return Describe(address);
}

std::optional<ClientLine> RelaySimulator::NegotiatedLine() const
{
    // nullopt when the simulator is stopped or when no RFC 2217 master line was made.
    if (!parts_ || !parts_->masterLine) return std::nullopt;
    const UartSettings uart = parts_->masterLine->Latest();
    return ClientLine{{uart.baud, uart.parity, uart.stopBits}, uart.dataBits};
}

void RelaySimulator::SetNetworkObserver(std::function<void(const std::string&)> observer)
{
    networkObserver_ = std::move(observer);
}

std::filesystem::path RelaySimulator::LinkPath() const
{
    // Computed from the options alone, so a path is returned even when the simulator is not
    // running or uses a network front.
    return ComLinkPath(options_.portDirectory, options_.comNumber);
}

} // namespace kelvo::sim
