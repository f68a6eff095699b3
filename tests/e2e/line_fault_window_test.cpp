// The real window on a slow, broken or vanished line: every text an edit ever shows is its own
// register's value or empty, no lamp is lit and no alarm action fires from another register's
// bits, and the simulator's log shows that the faults were really on the line.
#include "relay_window_fixture.h"

#include "icon_button.h"
#include "pictures.h"
#include "register_controls.h"
#include "relay_register.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <time.h>

#include <climits>

#include <chrono>
#include <map>
#include <ostream>
#include <utility>
#include <mutex>
#include <vector>

namespace kelvo::test {
namespace {

using std::chrono::milliseconds;
using sim::AnswerFault;

// Values no other register holds. Taken as a sensor's state, most of them light lamps (3: both
// failure bits, 4: trip, 6: trip and failure, 81: failure and ventilation); taken as a sensor's
// use, they check its box.
struct RegisterValue {
    std::uint16_t reg;
    std::uint16_t value;
};
const RegisterValue kValues[] = {
    {Address(RelayRegister::AlarmOnTemp), 81}, {Address(RelayRegister::AlarmDiff), 3},
    {Address(RelayRegister::TripOnTemp), 92},  {Address(RelayRegister::TripDiff), 4},
    {Address(RelayRegister::VentMode), 0},     {Address(RelayRegister::VentOnTemp), 55},
    {Address(RelayRegister::VentDiff), 6},     {Address(RelayRegister::RelayDelay), 7},
    {SensorEnabledRegister(1), 1},             {SensorEnabledRegister(2), 0},
    {SensorEnabledRegister(3), 0},             {SensorEnabledRegister(4), 0},
};
constexpr int kSensorTemperature = 21;

enum class Fault { EveryAnswerLate, OneLateAnswer, Silent, VanishedPort };

struct LineCase {
    const char* name;
    Fault fault;
    int baud;
    milliseconds lateness;
};

// Named in test listings by its name, not by its bytes.
void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class LineFaultWindow : public RelayWindowTest, public ::testing::WithParamInterface<LineCase> {
protected:
    void SetUp() override
    {
        RelayWindowTest::SetUp();
        const LineCase& c = GetParam();
        if (c.baud != Relay().Options().line.baud)
            RestartRelay({c.baud, sim::Parity::None, 1});
        for (const RegisterValue& entry : kValues)
            ASSERT_TRUE(Relay().Model().Set(entry.reg, entry.value));
        Relay().Model().SetTemperature(1, kSensorTemperature);
        Relay().Model().PinState(1, 0);
        Relay().Faults().SetTiming({c.lateness, milliseconds(30)});
        OpenOnRelay([&](SettingsRecord& record) {
            record.baudIndex = c.baud == 2400 ? 0 : 3;
            // The delays a user keeps: the program's defaults.
            record.readDelayMs = 10;
            record.writeDelayMs = 50;
        });
        using namespace main_dlg;
        const std::pair<int, QString> values[] = {
            {kAlarmOnTempEdit, "81"},     {kAlarmDiffEdit, "3"},   {kTripOnTempEdit, "92"},
            {kTripDiffEdit, "4"},         {kVentOnTempEdit, "55"}, {kVentDiffEdit, "6"},
            {kRelayDelayEdit, "7"},       {kCurrentTemp1Edit, QString::number(kSensorTemperature)},
            {kMaxTemp1Edit, QString::number(Relay().Model().Get(SensorMaxTempRegister(1)))}};
        for (const auto& [id, text] : values)
            expected[ControlOf<QLineEdit>(id)] = text;
        for (const auto& [edit, text] : expected) {
            QObject::connect(edit, &QLineEdit::textChanged, edit, [this, edit = edit](const QString& shown) {
                if (!shown.isEmpty())
                    shownTexts[edit].push_back(shown);
            });
        }
    }

    // Every text any edit has shown is its own register's value.
    void ExpectNoForeignValue()
    {
        for (const auto& [edit, texts] : shownTexts) {
            for (const QString& text : texts)
                EXPECT_EQ(text.toStdString(), expected.at(edit).toStdString());
        }
        for (int kind = 0; kind < kAlarmKindCount; ++kind) {
            EXPECT_EQ(Sounds(static_cast<AlarmKind>(kind)), 0) << "kind " << kind;
            EXPECT_EQ(Applications(static_cast<AlarmKind>(kind)), 0) << "kind " << kind;
        }
        const QImage darkLamp = PicturePixmap(kPictureLampOff, QSize(16, 16)).toImage();
        for (int id : kIndicatorIds)
            EXPECT_EQ(ControlOf<QLabel>(id)->pixmap().toImage(), darkLamp) << id;
        EXPECT_EQ(ControlOf<platform::CIconButton>(main_dlg::kVentControlCheck)->GetCheck(), 0);
        for (int sensor = 2; sensor <= kSensorCount; ++sensor)
            EXPECT_EQ(SensorCheck(sensor)->GetCheck(), 0) << "sensor " << sensor;
    }

    // Every edit shows its register's value.
    bool AllShown() const
    {
        for (const auto& [edit, text] : expected) {
            if (edit->text() != text)
                return false;
        }
        return true;
    }

    std::size_t Count(sim::Outcome outcome, std::optional<AnswerFault> fault = std::nullopt)
    {
        std::size_t count = 0;
        for (const sim::RequestRecord& record : Relay().Log().Records())
            count += record.outcome == outcome && (!fault || record.fault == fault) ? 1 : 0;
        return count;
    }

    // A cycle that began after now has ended: the first register has been asked for twice more.
    bool WaitForWholeCycle(milliseconds patience)
    {
        const std::size_t from = CountOf(kReadHolding, Address(RelayRegister::AlarmOnTemp));
        return WaitFor([&] { return CountOf(kReadHolding, Address(RelayRegister::AlarmOnTemp)) >= from + 2; },
                       patience);
    }

    std::map<QLineEdit*, QString> expected;
    std::map<QLineEdit*, std::vector<QString>> shownTexts;
};

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

TEST_P(LineFaultWindow, NoValueOfAnotherRegisterIsEverShown)
{
    const LineCase& c = GetParam();
    switch (c.fault) {
    case Fault::EveryAnswerLate: {
        Relay().Faults().Inject(AnswerFault::Late, sim::kUntilCleared);
        Connect();
        // Twelve reads a cycle, each waiting out its late answer.
        ASSERT_TRUE(WaitForWholeCycle(milliseconds(40000)));
        ExpectNoForeignValue();
        EXPECT_TRUE(shownTexts.empty()) << "the reads fail: their answers come after the read window";
        EXPECT_EQ(Count(sim::Outcome::Answered, AnswerFault::Late), Relay().Log().Records().size());
        break;
    }
    case Fault::OneLateAnswer: {
        Connect();
        ASSERT_TRUE(WaitFor([&] { return AllShown(); }));
        Relay().Faults().Inject(AnswerFault::Late, 1);
        ASSERT_TRUE(WaitFor([&] { return Count(sim::Outcome::Answered, AnswerFault::Late) == 1; }));
        ASSERT_TRUE(WaitForWholeCycle(milliseconds(20000)));
        ExpectNoForeignValue();
        EXPECT_TRUE(AllShown());
        break;
    }
    case Fault::Silent: {
        Relay().Faults().SetSilent(true);
        Connect();
        ASSERT_TRUE(WaitForWholeCycle(milliseconds(20000)));
        ExpectNoForeignValue();
        EXPECT_TRUE(shownTexts.empty());
        EXPECT_EQ(Count(sim::Outcome::Silenced), Relay().Log().Records().size());
        // Back again: its values are shown.
        Relay().Faults().SetSilent(false);
        ASSERT_TRUE(WaitFor([&] { return AllShown(); }));
        ExpectNoForeignValue();
        break;
    }
    case Fault::VanishedPort: {
        Connect();
        ASSERT_TRUE(WaitFor([&] { return AllShown(); }));
        Relay().Stop();
        // The edits empty as the reads fail on the dead port, and the worker polls it a few times
        // a second, not thousands: the whole program stays well below a twentieth of a core.
        ASSERT_TRUE(WaitFor([&] { return ControlOf<QLineEdit>(main_dlg::kAlarmOnTempEdit)->text().isEmpty(); }));
        const QImage linkFailed = PicturePixmap(kPictureLinkFailed, QSize(32, 32)).toImage();
        EXPECT_TRUE(WaitFor([&] {
            return ControlOf<QLabel>(main_dlg::kActivityIndicator)->pixmap().toImage() == linkFailed;
        }));
        const double cpuBefore = ProcessCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        QTest::qWait(2000);
        const double wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        EXPECT_LT((ProcessCpuSeconds() - cpuBefore) / wallSeconds, 0.05);
        ExpectNoForeignValue();
        // Unplugged, plugged back, connected again.
        Disconnect();
        EXPECT_FALSE(WorkerRegistered());
        RestartRelay({c.baud, sim::Parity::None, 1});
        for (const RegisterValue& entry : kValues)
            ASSERT_TRUE(Relay().Model().Set(entry.reg, entry.value));
        Relay().Model().SetTemperature(1, kSensorTemperature);
        Relay().Model().PinState(1, 0);
        shownTexts.clear();
        Connect();
        EXPECT_TRUE(WaitFor([&] { return AllShown(); }));
        ExpectNoForeignValue();
        break;
    }
    }
    EXPECT_TRUE(boxes->Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineFaultWindow,
    ::testing::Values(LineCase{"EveryAnswer300msLate", Fault::EveryAnswerLate, 19200, milliseconds(300)},
                      LineCase{"EveryAnswer500msLate", Fault::EveryAnswerLate, 19200, milliseconds(500)},
                      LineCase{"EveryAnswer900msLate", Fault::EveryAnswerLate, 19200, milliseconds(900)},
                      LineCase{"OneLateAt2400", Fault::OneLateAnswer, 2400, milliseconds(400)},
                      LineCase{"OneLateAt19200", Fault::OneLateAnswer, 19200, milliseconds(400)},
                      LineCase{"Silent", Fault::Silent, 19200, milliseconds(400)},
                      LineCase{"VanishedPort", Fault::VanishedPort, 19200, milliseconds(400)}),
    [](const ::testing::TestParamInfo<LineCase>& line) { return std::string(line.param.name); });

} // namespace
} // namespace kelvo::test

namespace kelvo::test {
namespace {

// The settings file is not range-checked on load: the extremes of a 32-bit integer in every
// integer field. The window starts, the connect fails with the library's open message naming the
// device it tried, and the window goes back to the disconnected state.
TEST_F(RelayWindowTest, ExtremeIntegersInEveryFieldFailTheOpenWithItsMessage)
{
    struct Extreme {
        std::int32_t value;
        const char* device; // the end of the path the open tried
    };
    const Extreme extremes[] = {{INT_MAX, "/dev/ttyS2147483646"}, {INT_MIN, "/COM-2147483647"}};
    for (const Extreme& extreme : extremes) {
        SCOPED_TRACE(extreme.value);
        OpenOnRelay([&](SettingsRecord& record) {
            for (std::int32_t* field : {&record.portIndex, &record.baudIndex, &record.dataBitsIndex,
                                        &record.stopBitsIndex, &record.parityIndex, &record.deviceAddress,
                                        &record.readDelayMs, &record.writeDelayMs, &record.alwaysOnTop})
                *field = extreme.value;
            record.backColor = static_cast<std::uint32_t>(extreme.value);
            record.textColor = static_cast<std::uint32_t>(extreme.value);
        });
        const std::size_t boxesBefore = boxes->Boxes().size();
        QTest::mouseClick(ControlOf<platform::CIconButton>(main_dlg::kConnectButton), Qt::LeftButton);
        ASSERT_EQ(boxes->Boxes().size(), boxesBefore + 1);
        const SeenBox& box = boxes->Boxes().back();
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("Ошибка открытия COM порта. "))) << box.text.toStdString();
        // The device tried ends the first line; the line below says why.
        const QStringList lines = box.text.split(QRegularExpression(QStringLiteral("\r?\n")));
        ASSERT_EQ(lines.size(), 2) << box.text.toStdString();
        EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8(extreme.device))) << box.text.toStdString();
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Устройства нет"))) << box.text.toStdString();
        EXPECT_EQ(box.caption, QStringLiteral("Ошибка COM"));
        EXPECT_TRUE(Disconnected());
        EXPECT_FALSE(WorkerRegistered());
        EXPECT_TRUE(ControlOf<platform::CIconButton>(main_dlg::kSettingsButton)->isEnabled());
        EXPECT_TRUE(Relay().Log().Records().empty());
        dialog->OnClose();
        dialog.reset();
    }
}

} // namespace
} // namespace kelvo::test
