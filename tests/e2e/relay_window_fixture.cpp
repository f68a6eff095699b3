/*
 * Gives each window test its own relay simulator. SetUp makes a temporary home, points
 * XDG_CONFIG_HOME at it and starts the simulator with its COM link under kelvo/ports there.
 * OpenOnRelay opens the window on settings aimed at that port and replaces the sound and
 * application actions with counters. Connect and Disconnect click the connect button and assert
 * the state before and after. Requests, CountOf and WaitForRequests read the simulator's request
 * log. TearDown disconnects a still-connected window before the base teardown, then stops the
 * relay and removes the home.
 */
#include "relay_window_fixture.h"

#include "icon_button.h"
#include "settings_record.h"

#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo::test {

namespace {

constexpr int kBaud19200Index = 3;
constexpr int kShortDelayMs = 5;

// Returns the index of the matching name, or −1 for a path not in the list. Each UTF-16 unit is
// narrowed to one char, which works for the ASCII names used here.
int KindOf(const std::string& path, const std::array<const char16_t*, 4>& names)
{
    for (std::size_t kind = 0; kind < names.size(); ++kind) {
        const std::u16string name = names[kind];
        if (path == std::string(name.begin(), name.end()))
            return static_cast<int>(kind);
    }
    return -1;
}

} // namespace

// The index into each array is the AlarmKind the path is stored under, and the sounds and
// applications counters use the same index.
const std::array<const char16_t*, 4> RelayWindowTest::kSoundFiles = {u"trip.wav", u"alarm.wav", u"vent.wav",
                                                                     u"failure.wav"};
const std::array<const char16_t*, 4> RelayWindowTest::kApplications = {u"trip-app", u"alarm-app", u"vent-app",
                                                                       u"failure-app"};

void RelayWindowTest::RestartRelay(const sim::LineSettings& line)
{
    RestartRelay([&](sim::SimulatorOptions& options) { options.line = line; });
}

void RelayWindowTest::RestartRelay(const std::function<void(sim::SimulatorOptions&)>& adjust)
{
    // The current options are copied before Stop; then adjust edits the copy, and a new simulator
    // replaces the old one.
    sim::SimulatorOptions options = relay->Options();
    relay->Stop();
    adjust(options);
    relay = std::make_unique<sim::RelaySimulator>(options);
    std::string error;
    ASSERT_TRUE(relay->Start(error)) << error;
}

void RelayWindowTest::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-window-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the name of the directory it
    // created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home = pattern;
    // The library finds COM<n> in $XDG_CONFIG_HOME/kelvo/ports.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);

    sim::SimulatorOptions options;
    options.comNumber = kRelayCom;
    options.portDirectory = home / "kelvo" / "ports";
    options.line = {19200, sim::Parity::None, 1};
    options.drift = false;
    options.delivery = sim::SimulatorOptions::Delivery::Whole;
    relay = std::make_unique<sim::RelaySimulator>(options);
    std::string error;
    ASSERT_TRUE(relay->Start(error)) << error;
    boxes = std::make_unique<BoxAnswerer>();
}

void RelayWindowTest::TearDown()
{
    // A still-connected window is disconnected through the button before the base class tears it
    // down.
    if (dialog != nullptr && dialog->isVisible() && Connected())
        Disconnect();
    MainWindowTest::TearDown();
    boxes.reset();
    if (relay != nullptr)
        relay->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

void RelayWindowTest::OpenOnRelay(const std::function<void(SettingsRecord&)>& adjust)
{
    SettingsRecord record = DefaultSettingsRecord();
    record.portIndex = kRelayCom - 1;
    record.baudIndex = kBaud19200Index;
    record.readDelayMs = kShortDelayMs;
    record.writeDelayMs = kShortDelayMs;
    for (std::size_t kind = 0; kind < kSoundFiles.size(); ++kind) {
        SetString(SoundPath(record, static_cast<AlarmKind>(kind)), kSoundFiles[kind]);
        SetString(AppPath(record, static_cast<AlarmKind>(kind)), kApplications[kind]);
    }
    // adjust runs after the defaults and the action paths are set, so a test's change overrides
    // them.
    if (adjust)
        adjust(record);
    Open(record);
    AlarmActionHooks actions;
    actions.playSound = [this](const std::string& path) {
        // Paths that are not in the list are ignored rather than counted.
        if (const int kind = KindOf(path, kSoundFiles); kind >= 0)
            ++sounds[static_cast<std::size_t>(kind)];
    };
    actions.startApplication = [this](const std::string& path) {
        if (const int kind = KindOf(path, kApplications); kind >= 0)
            ++applications[static_cast<std::size_t>(kind)];
    };
    dialog->SetAlarmActions(actions);
}

void RelayWindowTest::Connect()
{
    // Both calls assert the state before and after the click, so a click that toggles the wrong
    // way fails the test at once.
    ASSERT_TRUE(Disconnected());
    QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kConnectButton), Qt::LeftButton);
    ASSERT_TRUE(Connected());
}

void RelayWindowTest::Disconnect()
{
    ASSERT_TRUE(Connected());
    QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kConnectButton), Qt::LeftButton);
    ASSERT_TRUE(Disconnected());
}

bool RelayWindowTest::PortHeld() const
{
    const std::filesystem::path port = home / "kelvo" / "ports" / ("COM" + std::to_string(kRelayCom));
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A failed open counts as held only when it fails with EBUSY; any other error counts as not
    // held.
    if (fd < 0)
        return errno == EBUSY; // held exclusively
    // The port counts as held only when the lock is refused with EWOULDBLOCK, meaning some other
    // descriptor already holds it.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::vector<sim::RequestRecord> RelayWindowTest::Requests(int function) const
{
    std::vector<sim::RequestRecord> selected;
    for (const sim::RequestRecord& record : relay->Log().Records()) {
        if (record.function == function)
            selected.push_back(record);
    }
    return selected;
}

std::size_t RelayWindowTest::CountOf(int function, std::uint16_t reg) const
{
    std::size_t count = 0;
    for (const sim::RequestRecord& record : relay->Log().Records()) {
        if (record.function == function && record.reg == reg)
            ++count;
    }
    return count;
}

bool RelayWindowTest::WaitForRequests(int function, std::uint16_t reg, std::size_t count) const
{
    // The condition is at least count, so requests logged before the call also count toward it.
    return WaitFor([&] { return CountOf(function, reg) >= count; });
}

} // namespace kelvo::test
