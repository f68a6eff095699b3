// The simulator as libmodbus's own RTU client sees it through the COM link: registers, writes,
// exceptions, line settings, slave address and the request log.
#include <cerrno>
#include <thread>

#include "sim_fixture.h"

namespace kelvo::sim::testing {
namespace {

using std::chrono::milliseconds;

class ModbusClientTest : public SimulatorTest {
protected:
    // Opens a libmodbus RTU client on the COM link, 500 ms response timeout by default.
    // EXPECT_TRUE is used because a fatal assertion cannot return a value; each caller repeats the
    // check with ASSERT_TRUE to stop the test.
    ModbusClient Connect(const LineSettings& line = {}, int slave = 1, milliseconds timeout = milliseconds(500))
    {
        ModbusClient client = ConnectClient(simulator_->LinkPath(), line, slave, timeout);
        EXPECT_TRUE(client) << "cannot open " << simulator_->LinkPath();
        return client;
    }
    // The exception code libmodbus reports for a read, 0 when the read succeeded.
    static int ReadError(modbus_t* client, int reg, std::uint16_t* value = nullptr)
    {
        // Lets callers omit `value` when only the outcome matters.
        std::uint16_t scratch = 0;
        if (modbus_read_registers(client, reg, 1, value ? value : &scratch) == 1) return 0;
        // A Modbus exception is reported in errno as MODBUS_ENOBASE plus its code, so exception 2
        // comes back as 2. Any other failure comes back negated, so a timeout is -ETIMEDOUT. Zero
        // always means success.
        return errno > MODBUS_ENOBASE ? errno - MODBUS_ENOBASE : -errno;
    }
    // Maps a single-register write's outcome the same way as ReadError; modbus_write_register
    // returns 1 only when the relay confirmed the write.
    static int WriteError(modbus_t* client, int reg, std::uint16_t value)
    {
        if (modbus_write_register(client, reg, value) == 1) return 0;
        return errno > MODBUS_ENOBASE ? errno - MODBUS_ENOBASE : -errno;
    }
};

TEST_F(ModbusClientTest, LinkLeadsToThePortDevice)
{
    // The link is named COM1 in the fixture's port directory and must point at the pseudo-terminal
    // the simulator serves.
    EXPECT_EQ(simulator_->LinkPath(), ports_.Path() / "COM1");
    EXPECT_EQ(std::filesystem::read_symlink(simulator_->LinkPath()).string(), simulator_->DevicePath());
}

TEST_F(ModbusClientTest, ReplacesALinkLeftByASimulatorThatDied)
{
    // Destroys the running simulator so its own link is gone before a stale one is planted.
    simulator_.reset();
    const std::filesystem::path link = ports_.Path() / "COM1";
    // A link pointing somewhere else already sits where the new simulator wants COM1;
    // StartSimulator has to replace it rather than fail.
    std::filesystem::create_symlink("/dev/pts/999", link);
    StartSimulator(LineSettings{});
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), simulator_->DevicePath());
}

TEST_F(ModbusClientTest, ReadsEveryRegisterOfTheMap)
{
    RelayModel& model = simulator_->Model();
    // Set before connecting; -12 travels as the 16-bit word 0xFFF4 and is cast back to a signed
    // value at the end.
    model.SetTemperature(3, -12);
    ModbusClient client = Connect();
    ASSERT_TRUE(client);
    // Each register in the list is compared with the model's own value, so the test follows
    // whatever registers kAllRelayRegisters names.
    for (std::uint16_t reg : kAllRelayRegisters) {
        std::uint16_t value = 0;
        ASSERT_EQ(ReadError(client.get(), reg, &value), 0) << reg;
        EXPECT_EQ(value, model.Get(reg)) << reg;
    }
    std::uint16_t temperature = 0;
    ASSERT_EQ(ReadError(client.get(), SensorTempRegister(3), &temperature), 0);
    EXPECT_EQ(static_cast<std::int16_t>(temperature), -12);
}

TEST_F(ModbusClientTest, WritesAreKeptAndRefusalsAnswered)
{
    ModbusClient client = Connect();
    ASSERT_TRUE(client);
    struct Case {
        std::uint16_t reg;
        std::uint16_t value;
        int error; // exception code, 0 for a confirmed write
    };
    // Each accepted value is checked again in the model below. VentMode takes 2 but refuses 4. The
    // sensor temperature register refuses writes as an illegal address, and so does register 257.
    const Case cases[] = {
        {Address(RelayRegister::TripOnTemp), 95, 0},
        {Address(RelayRegister::VentMode), 2, 0},
        {Address(RelayRegister::VentMode), 4, kIllegalDataValue},
        {SensorEnabledRegister(2), 0, 0},
        {SensorMaxTempRegister(1), 0xFFD8, 0},
        {SensorTempRegister(1), 5, kIllegalDataAddress},
        {257, 1, kIllegalDataAddress},
    };
    for (const Case& c : cases) {
        // Tags any failure with the register that caused it.
        SCOPED_TRACE(c.reg);
        EXPECT_EQ(WriteError(client.get(), c.reg, c.value), c.error);
    }
    RelayModel& model = simulator_->Model();
    EXPECT_EQ(model.Get(Address(RelayRegister::TripOnTemp)), 95);
    // Still 2: the refused write of 4 left the register unchanged.
    EXPECT_EQ(model.Get(Address(RelayRegister::VentMode)), 2);
    EXPECT_EQ(model.Get(SensorEnabledRegister(2)), 0);
    EXPECT_EQ(model.Get(SensorMaxTempRegister(1)), 0xFFD8);
}

TEST_F(ModbusClientTest, RegistersTheRelayLacksAnswerIllegalAddress)
{
    ModbusClient client = Connect();
    ASSERT_TRUE(client);
    // Addresses on both sides of the map, including 0, must be refused rather than read as zeros.
    for (int reg : {257, 400, 0, 355}) EXPECT_EQ(ReadError(client.get(), reg), kIllegalDataAddress) << reg;
}

TEST_F(ModbusClientTest, ProgrammedExceptionOnceAndUntilCleared)
{
    ModbusClient client = Connect();
    ASSERT_TRUE(client);
    const std::uint16_t reg = SensorStateRegister(2);
    // Without a third argument the exception is served once: the next read of the same register
    // succeeds.
    simulator_->Model().InjectException(reg, 4);
    EXPECT_EQ(ReadError(client.get(), reg), 4);
    EXPECT_EQ(ReadError(client.get(), reg), 0);

    // kUntilCleared repeats the exception on every read until ClearExceptions. Other registers,
    // such as sensor 1's state, are unaffected.
    simulator_->Model().InjectException(reg, 6, kUntilCleared);
    EXPECT_EQ(ReadError(client.get(), reg), 6);
    EXPECT_EQ(ReadError(client.get(), reg), 6);
    EXPECT_EQ(ReadError(client.get(), SensorStateRegister(1)), 0);
    simulator_->Model().ClearExceptions();
    EXPECT_EQ(ReadError(client.get(), reg), 0);
}

TEST_F(ModbusClientTest, AnswersOnlyItsOwnAddress)
{
    // Restarts the relay at address 17, so a client addressing slave 1 gets silence; the 300 ms
    // timeout keeps that wait short.
    StartSimulator(LineSettings{}, 17);
    ModbusClient other = Connect({}, 1, milliseconds(300));
    ASSERT_TRUE(other);
    EXPECT_EQ(ReadError(other.get(), 256), -ETIMEDOUT);
    // Closes the first client before the second opens the same link.
    other.reset();
    ModbusClient own = Connect({}, 17);
    ASSERT_TRUE(own);
    EXPECT_EQ(ReadError(own.get(), 256), 0);

    const std::vector<RequestRecord> log = simulator_->Log().Records();
    ASSERT_EQ(log.size(), 2u);
    // The unanswered request is still logged, under the slave it named.
    EXPECT_EQ(log[0].outcome, Outcome::Ignored);
    EXPECT_EQ(log[0].slave, 1);
    EXPECT_EQ(log[1].outcome, Outcome::Answered);
}

// Two relays on one line: each address answers from its own registers, in any order of
// requests; an address no relay has still gets no answer.
TEST_F(ModbusClientTest, FurtherRelaysAnswerAtTheirOwnAddresses)
{
    simulator_.reset();
    // Builds the simulator by hand so the primary relay sits at address 3, with a second relay at
    // 9 on the same line.
    SimulatorOptions options;
    options.portDirectory = ports_.Path();
    options.slaveAddress = 3;
    options.drift = false;
    simulator_ = std::make_unique<RelaySimulator>(options);
    RelayModel& second = simulator_->AddRelay(9);
    std::string error;
    ASSERT_TRUE(simulator_->Start(error)) << error;
    // Distinct values per relay: 40 on relay 3 and -5 on relay 9, which reads back as 0xFFFB.
    simulator_->Model().SetTemperature(1, 40);
    second.SetTemperature(1, -5);
    ASSERT_EQ(simulator_->ModelAt(9), &second);
    ASSERT_EQ(simulator_->ModelAt(3), &simulator_->Model());
    // No relay at address 4, so requests there must time out.
    EXPECT_EQ(simulator_->ModelAt(4), nullptr);

    const struct {
        int slave;
        int error;
        std::uint16_t value;
    } reads[] = {{3, 0, 40}, {9, 0, 0xFFFB}, {9, 0, 0xFFFB}, {3, 0, 40}, {4, -ETIMEDOUT, 0}, {9, 0, 0xFFFB}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.slave);
        // A fresh client for every read, each with the slave address of its row.
        ModbusClient client = Connect({}, read.slave, milliseconds(300));
        ASSERT_TRUE(client);
        std::uint16_t value = 0;
        EXPECT_EQ(ReadError(client.get(), SensorTempRegister(1), &value), read.error);
        if (read.error == 0) {
            EXPECT_EQ(value, read.value);
        }
    }
    // A write reaches only the relay it is addressed to.
    ModbusClient client = Connect({}, 9);
    ASSERT_TRUE(client);
    EXPECT_EQ(WriteError(client.get(), Address(RelayRegister::RelayDelay), 12), 0);
    EXPECT_EQ(second.Get(Address(RelayRegister::RelayDelay)), 12);
    // The primary relay's RelayDelay must not have taken the value written to relay 9.
    EXPECT_NE(simulator_->Model().Get(Address(RelayRegister::RelayDelay)), 12);
}

// A relay set to other line settings hears what its UART makes of the request: at another speed
// or parity nothing it answers, at other stop bits the request itself (only the first stop bit
// is checked, both ways). A pseudo-terminal cannot keep PARENB: a port at even parity reads back
// as none, and one that reads none is taken to be at even parity against a relay at even parity.
TEST_F(ModbusClientTest, RelayHearsAPortAtOtherLineSettingsAsItsUartWould)
{
    struct Case {
        LineSettings relay;
        LineSettings port;
        bool answered;
    };
    // A speed or parity mismatch garbles the request and goes unanswered. Stop bits alone never
    // do. Relay at even parity against a port at none is answered, because a pty cannot show the
    // difference.
    const Case cases[] = {
        {{9600, Parity::Even, 1}, {2400, Parity::Even, 1}, false},
        {{9600, Parity::Even, 1}, {19200, Parity::Even, 1}, false},
        {{9600, Parity::Even, 1}, {9600, Parity::Odd, 1}, false},
        {{4800, Parity::Odd, 2}, {4800, Parity::None, 2}, false},
        {{4800, Parity::Odd, 2}, {4800, Parity::Even, 2}, false}, // reads none on the port
        {{2400, Parity::None, 1}, {2400, Parity::Odd, 1}, false},
        {{9600, Parity::Even, 1}, {9600, Parity::Even, 2}, true},
        {{4800, Parity::Odd, 2}, {4800, Parity::Odd, 1}, true},
        {{19200, Parity::None, 2}, {19200, Parity::None, 1}, true},
        {{9600, Parity::Even, 1}, {9600, Parity::None, 1}, true}, // even or none: a pty cannot tell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("relay " + Describe(c.relay) + ", port " + Describe(c.port));
        // Restarts the simulator at the relay's settings for each case, giving a fresh log.
        StartSimulator(c.relay);
        ModbusClient other = Connect(c.port, 1, milliseconds(300));
        ASSERT_TRUE(other);
        std::uint16_t value = 0;
        EXPECT_EQ(ReadError(other.get(), 256, &value), c.answered ? 0 : -ETIMEDOUT);
        if (c.answered) {
            EXPECT_EQ(value, simulator_->Model().Get(256));
        }
        other.reset();
        // A client at the relay's own settings must still be answered after the garbled request.
        ModbusClient matching = Connect(c.relay);
        ASSERT_TRUE(matching);
        EXPECT_EQ(ReadError(matching.get(), 256), 0);

        const std::vector<RequestRecord> log = simulator_->Log().Records();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].outcome, c.answered ? Outcome::Answered : Outcome::NotUnderstood);
        // A request counts as answered exactly when the relay heard the bytes that were sent, with
        // no framing or parity errors.
        EXPECT_EQ(log[0].heard == log[0].bytes && log[0].characterErrors == 0, c.answered);
        EXPECT_EQ(log[1].outcome, Outcome::Answered);
    }
}

TEST_F(ModbusClientTest, PortCanBeClosedAndOpenedAgain)
{
    // Three open–read–close rounds on the same link; the client closes at the end of each
    // iteration.
    for (int round = 0; round < 3; ++round) {
        ModbusClient client = Connect();
        ASSERT_TRUE(client);
        EXPECT_EQ(ReadError(client.get(), 256), 0) << "round " << round;
    }
}

TEST_F(ModbusClientTest, RequestLogKeepsWireOrderAndContent)
{
    ModbusClient client = Connect();
    ASSERT_TRUE(client);
    simulator_->Model().InjectException(Address(RelayRegister::RelayDelay), 2);
    // Lower bound for the first record's timestamp.
    const Clock::time_point before = Clock::now();
    ASSERT_EQ(ReadError(client.get(), 256), 0);
    ASSERT_EQ(WriteError(client.get(), 262, 7), 0);
    ASSERT_EQ(ReadError(client.get(), 270), 2);
    ASSERT_EQ(ReadError(client.get(), 262), 0);

    const std::vector<RequestRecord> log = simulator_->Log().Records();
    ASSERT_EQ(log.size(), 4u);
    struct Expected {
        std::uint8_t function;
        std::uint16_t reg;
        std::uint16_t word;
        std::uint8_t exceptionCode;
        std::uint16_t answerValue;
    };
    // For reads `word` is the quantity (1); for the write it is the value. Register 256 reads 80.
    // The last read returns the 7 written earlier, so the write was applied.
    const Expected expected[] = {
        {0x03, 256, 1, 0, 80},
        {0x06, 262, 7, 0, 7},
        {0x03, 270, 1, 2, 0},
        {0x03, 262, 1, 0, 7},
    };
    Clock::time_point previous = before;
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].slave, 1);
        EXPECT_EQ(log[i].function, expected[i].function);
        EXPECT_EQ(log[i].reg, expected[i].reg);
        EXPECT_EQ(log[i].word, expected[i].word);
        EXPECT_EQ(log[i].outcome, Outcome::Answered);
        EXPECT_EQ(log[i].exceptionCode, expected[i].exceptionCode);
        if (expected[i].exceptionCode == 0) {
            EXPECT_EQ(log[i].answerValue, expected[i].answerValue);
        }
        EXPECT_FALSE(log[i].fault.has_value());
        // Both function 3 and function 6 requests are 8 bytes in RTU: address, function, register,
        // word and CRC.
        EXPECT_EQ(log[i].bytes.size(), 8u);
        // Timestamps must not go backwards across records in wire order.
        EXPECT_GE(log[i].time, previous);
        previous = log[i].time;
    }
    EXPECT_EQ(Describe(log[1]), "slave 1 function 6 register 262 value 7 -> 7");
    EXPECT_EQ(Describe(log[2]), "slave 1 function 3 register 270 quantity 1 -> exception 2");
    // Clear empties the log, leaving the simulator running.
    simulator_->Log().Clear();
    EXPECT_TRUE(simulator_->Log().Records().empty());
}

TEST_F(ModbusClientTest, FaultsCountAnswersInOrder)
{
    ModbusClient client = Connect({}, 1, milliseconds(300));
    ASSERT_TRUE(client);
    FaultPlan& faults = simulator_->Faults();
    // Queued faults apply to successive answers in order: the first two are lost and the third
    // carries another slave's address.
    faults.Inject(AnswerFault::Lose, 2);
    faults.Inject(AnswerFault::WrongSlave);
    EXPECT_EQ(ReadError(client.get(), 256), -ETIMEDOUT);
    EXPECT_EQ(ReadError(client.get(), 256), -ETIMEDOUT);
    EXPECT_NE(ReadError(client.get(), 256), 0);
    // Discards whatever the rejected answer left in the receive buffer, so the fourth read starts
    // clean.
    modbus_flush(client.get());
    EXPECT_EQ(ReadError(client.get(), 256), 0);

    const std::vector<RequestRecord> log = simulator_->Log().Records();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].fault, AnswerFault::Lose);
    EXPECT_EQ(log[1].fault, AnswerFault::Lose);
    EXPECT_EQ(log[2].fault, AnswerFault::WrongSlave);
    EXPECT_FALSE(log[3].fault.has_value());
}

TEST_F(ModbusClientTest, LostWriteAnswerStillChangesTheRelay)
{
    ModbusClient client = Connect({}, 1, milliseconds(300));
    ASSERT_TRUE(client);
    // A lost answer hides the reply only; the write itself is still applied to the model.
    simulator_->Faults().Inject(AnswerFault::Lose, kUntilCleared);
    EXPECT_EQ(WriteError(client.get(), Address(RelayRegister::RelayDelay), 9), -ETIMEDOUT);
    EXPECT_EQ(ReadError(client.get(), 256), -ETIMEDOUT);
    EXPECT_EQ(simulator_->Model().Get(Address(RelayRegister::RelayDelay)), 9);
    simulator_->Faults().Clear();
    EXPECT_EQ(ReadError(client.get(), 256), 0);
}

TEST_F(ModbusClientTest, StopsPromptlyWhileARequestIsUnderWay)
{
    ModbusClient client = Connect({}, 1, milliseconds(300));
    ASSERT_TRUE(client);
    // Each answer is sent late, so the read below keeps a request in flight while Stop runs.
    simulator_->Faults().Inject(AnswerFault::Late);
    std::thread reader([&] { ReadError(client.get(), 256); });
    // The request has reached the relay, and its late answer is on its way.
    const bool requested = simulator_->Log().WaitForCount(1, milliseconds(10000));
    simulator_->Stop();
    // The reader returns once its own 300 ms timeout or the closed port ends the read.
    reader.join();
    EXPECT_TRUE(requested);
    EXPECT_FALSE(simulator_->Running());
    // symlink_status checks the link itself, not its target, so even a dangling COM1 left behind
    // would fail here.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(simulator_->LinkPath())));
}

} // namespace
} // namespace kelvo::sim::testing
