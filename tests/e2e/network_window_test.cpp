// The real window polling a relay behind a network address: COM<n> in the test's port directory
// is a link to the simulator's socket:// or modbus-tcp:// URL, as a site links a serial server or
// a gateway. Every edit must come to show its own register's value with no read failing; a server
// restarted while connected makes the reads fail while it is away and come back by themselves.
#include "relay_window_fixture.h"

#include "main_dialog_ids.h"
#include "pictures.h"
#include "relay_register.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

namespace kelvo::test {
namespace {

using namespace main_dlg;

// A value of its own in every register the window shows, so a value in another's place shows.
const std::array<std::pair<int, int>, 7> kSettingEdits = {{{kAlarmOnTempEdit, 81},
                                                           {kAlarmDiffEdit, 2},
                                                           {kTripOnTempEdit, 92},
                                                           {kTripDiffEdit, 6},
                                                           {kVentOnTempEdit, 41},
                                                           {kVentDiffEdit, 3},
                                                           {kRelayDelayEdit, 7}}};
const std::array<std::uint16_t, 7> kSettingRegisters = {256, 258, 260, 262, 266, 268, 270};
const std::array<int, 4> kTemperatureEdits = {kCurrentTemp1Edit, kCurrentTemp2Edit, kCurrentTemp3Edit,
                                              kCurrentTemp4Edit};
constexpr std::uint16_t kFirstRead = 256;

class NetworkWindowTest : public RelayWindowTest, public testing::WithParamInterface<sim::NetworkRole> {
protected:
    void SetUp() override
    {
        RelayWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        // The relay behind a network front on a free port of the kernel's choosing; its COM
        // link to the pseudo-terminal goes with the pseudo-terminal's simulator.
        RestartRelay([](sim::SimulatorOptions& options) {
            options.network = sim::SimulatorOptions::Network{};
            options.network->address = {GetParam(), "127.0.0.1", 0};
        });
        if (HasFatalFailure())
            return;
        url = Relay().ListeningUrl();
        LinkCom(url);
        FillRelay();
    }

    void LinkCom(const std::string& target)
    {
        const std::filesystem::path link =
            Relay().Options().portDirectory / ("COM" + std::to_string(kRelayCom));
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(target, link);
    }

    void FillRelay()
    {
        sim::RelayModel& model = Relay().Model();
        for (std::size_t i = 0; i < kSettingRegisters.size(); ++i)
            ASSERT_TRUE(model.Set(kSettingRegisters[i], static_cast<std::uint16_t>(kSettingEdits[i].second)));
        for (int sensor = 1; sensor <= 4; ++sensor) {
            ASSERT_TRUE(model.Set(SensorEnabledRegister(sensor), 1));
            model.SetTemperature(sensor, 20 + sensor);
        }
    }

    bool Shows(int id, int value) const { return ControlOf<QLineEdit>(id)->text() == QString::number(value); }

    bool AllShown() const
    {
        for (const auto& [id, value] : kSettingEdits) {
            if (!Shows(id, value))
                return false;
        }
        for (std::size_t sensor = 0; sensor < kTemperatureEdits.size(); ++sensor) {
            if (!Shows(kTemperatureEdits[sensor], 21 + static_cast<int>(sensor)))
                return false;
        }
        return true;
    }

    bool NoneShown() const
    {
        for (const auto& [id, value] : kSettingEdits) {
            if (!ControlOf<QLineEdit>(id)->text().isEmpty())
                return false;
        }
        return true;
    }

    enum class Activity { Other, Failed, Answered };
    Activity Indicator() const
    {
        const QImage shown = ControlOf<QLabel>(kActivityIndicator)->pixmap().toImage();
        if (shown == failedPicture)
            return Activity::Failed;
        if (shown == answeredPicture)
            return Activity::Answered;
        return Activity::Other;
    }

    // Waits for every value to be shown and two more whole cycles (the first register asked for
    // twice more), noting whether the indicator ever showed a failed read on the way.
    void ExpectEveryValueWithNoFailedRead()
    {
        bool failedShown = false;
        const auto watch = [&] { failedShown = failedShown || Indicator() == Activity::Failed; };
        EXPECT_TRUE(WaitFor([&] {
            watch();
            return AllShown();
        }));
        const std::size_t seen = CountOf(kReadHolding, kFirstRead);
        EXPECT_TRUE(WaitFor([&] {
            watch();
            return CountOf(kReadHolding, kFirstRead) >= seen + 2;
        }));
        watch();
        EXPECT_TRUE(AllShown());
        EXPECT_FALSE(failedShown) << "a read failed through " << url;
    }

    void OpenWithUsersDelays()
    {
        OpenOnRelay([](SettingsRecord& record) {
            record.readDelayMs = 10; // the delays a new user has
            record.writeDelayMs = 50;
        });
    }

    std::string url;
    const QImage failedPicture = PicturePixmap(kPictureLinkFailed, QSize(32, 32)).toImage();
    const QImage answeredPicture = PicturePixmap(kPictureLinkOk, QSize(32, 32)).toImage();
};

TEST_P(NetworkWindowTest, EveryEditShowsItsOwnRegisterAndNoReadFails)
{
    OpenWithUsersDelays();
    Connect();
    ExpectEveryValueWithNoFailedRead();
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_P(NetworkWindowTest, ReadsComeBackByThemselvesAfterTheServerRestarts)
{
    OpenWithUsersDelays();
    Connect();
    ASSERT_TRUE(WaitFor([&] { return AllShown() && Indicator() == Activity::Answered; }));

    // The server goes away under the connected window: its reads fail and the edits empty.
    const std::uint16_t port = Relay().ListeningPort();
    Relay().Stop();
    EXPECT_TRUE(WaitFor([&] { return Indicator() == Activity::Failed && NoneShown(); }));

    // Back on the same address: the program connects again at its next request, with no one
    // touching the window.
    RestartRelay([&](sim::SimulatorOptions& options) { options.network->address.port = port; });
    FillRelay();
    EXPECT_TRUE(WaitFor([&] { return Indicator() == Activity::Answered && AllShown(); }));
    ExpectEveryValueWithNoFailedRead();
    EXPECT_TRUE(boxes->Boxes().empty()) << "a lost server is a failed read, not a box";
}

// A pause in the middle of an answer, longer than any serial line's gap but well inside the read
// window: a serial server may hold bytes that long (its packing timer, a TCP retransmission, a
// busy host). No character timing crosses TCP, so every such answer is read whole.
TEST_P(NetworkWindowTest, AnAnswerPausedInTheMiddleIsReadWhole)
{
    OpenWithUsersDelays();
    Connect();
    ASSERT_TRUE(WaitFor([&] { return AllShown(); }));
    Relay().Faults().SetTiming({std::chrono::milliseconds(400), std::chrono::milliseconds(150)});
    Relay().Faults().Inject(sim::AnswerFault::Split, sim::kUntilCleared);
    ExpectEveryValueWithNoFailedRead();
}

// An answer that comes after its read window: over raw TCP its bytes reach the program in the next
// request's window, ahead of that request's own answer (at 2400 bit/s a whole frame ahead, so a
// reader that took them would have them complete); over Modbus TCP it comes under its own
// request's transaction. Either way it must never be shown as another register's value.
TEST_P(NetworkWindowTest, ALateAnswerIsNeverShownAsAnotherRegistersValue)
{
    const std::uint16_t port = Relay().ListeningPort();
    RestartRelay([&](sim::SimulatorOptions& options) {
        options.line = {2400, sim::Parity::None, 1};
        options.network->address.port = port;
    });
    FillRelay();
    std::map<int, int> own(kSettingEdits.begin(), kSettingEdits.end());
    for (std::size_t sensor = 0; sensor < kTemperatureEdits.size(); ++sensor)
        own[kTemperatureEdits[sensor]] = 21 + static_cast<int>(sensor);
    std::map<int, std::vector<QString>> shown;
    OpenOnRelay([](SettingsRecord& record) {
        record.baudIndex = 0; // 2400 bit/s
        record.readDelayMs = 10;
        record.writeDelayMs = 50;
    });
    for (const auto& [id, value] : own) {
        QLineEdit* edit = ControlOf<QLineEdit>(id);
        QObject::connect(edit, &QLineEdit::textChanged, edit, [&shown, id = id](const QString& text) {
            if (!text.isEmpty())
                shown[id].push_back(text);
        });
    }
    Connect();
    ASSERT_TRUE(WaitFor([&] { return AllShown(); }));
    const auto late = [&] {
        std::size_t count = 0;
        for (const sim::RequestRecord& record : Relay().Log().Records())
            count += record.outcome == sim::Outcome::Answered && record.fault == sim::AnswerFault::Late ? 1 : 0;
        return count;
    };
    // One late answer a cycle, over three cycles, so that some fall on registers the edits show.
    for (int cycle = 0; cycle < 3; ++cycle) {
        Relay().Faults().SetTiming({std::chrono::milliseconds(400), std::chrono::milliseconds(30)});
        Relay().Faults().Inject(sim::AnswerFault::Late, 1);
        ASSERT_TRUE(WaitFor([&] { return late() == static_cast<std::size_t>(cycle + 1); }));
        const std::size_t seen = CountOf(kReadHolding, kFirstRead);
        ASSERT_TRUE(WaitFor([&] { return CountOf(kReadHolding, kFirstRead) >= seen + 1 && AllShown(); }));
    }
    for (const auto& [id, value] : own) {
        for (const QString& text : shown[id])
            EXPECT_EQ(text.toStdString(), std::to_string(value)) << "control " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, NetworkWindowTest,
                         testing::Values(sim::NetworkRole::SerialServer, sim::NetworkRole::ModbusTcpGateway),
                         [](const testing::TestParamInfo<sim::NetworkRole>& role) {
                             return role.param == sim::NetworkRole::SerialServer ? "RawTcp" : "ModbusTcp";
                         });

// A port bound and not listening: a connect to it is refused, and the kernel gives it to no one
// else while the test holds it.
class RefusingPort {
public:
    RefusingPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int fd = -1;
    std::uint16_t port = 0;
};

TEST_F(RelayWindowTest, AUrlNobodyListensOnFailsTheOpenWithWhyInTheBox)
{
    const RefusingPort nobody;
    ASSERT_NE(nobody.port, 0);
    const std::string url = "socket://127.0.0.1:" + std::to_string(nobody.port);
    Relay().Stop(); // its COM link goes with it
    const std::filesystem::path link = Relay().Options().portDirectory / ("COM" + std::to_string(kRelayCom));
    std::filesystem::create_symlink(url, link);

    OpenOnRelay();
    QTest::mouseClick(ControlOf<QWidget>(kConnectButton), Qt::LeftButton);
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    const SeenBox& box = boxes->Boxes().front();
    const QStringList lines = box.text.split(QRegularExpression(QStringLiteral("\r?\n")));
    ASSERT_EQ(lines.size(), 2) << box.text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Ошибка открытия COM порта. ") + QString::fromStdString(url));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Соединение отклонено"))) << box.text.toStdString();
    EXPECT_EQ(box.caption, QStringLiteral("Ошибка COM"));
    EXPECT_EQ(box.owner, dialog.get());
    EXPECT_EQ(dialog->State().connected, 0);
}

} // namespace
} // namespace kelvo::test
