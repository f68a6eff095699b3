/*
 * Gives each test its own port directory and relay. SetUp makes a private temporary directory and
 * points XDG_CONFIG_HOME at it, so the library looks up its ports there. It registers the fixture
 * as the message owner, so boxes are recorded rather than shown, and starts a simulator at 19200
 * bit/s with no parity and one stop bit. StartRelay can swap the simulator mid-test. TearDown
 * closes the port, stops the relay and removes the directory.
 */
#include "link_relay_fixture.h"

#include <stdlib.h>

namespace kelvo::e2e {

int BaudIndex(int baud)
{
    switch (baud) {
    case 2400: return 0;
    case 4800: return 1;
    case 9600: return 2;
    case 19200: return 3;
    // An unknown speed fails the test without stopping it and falls back to position 2, the 9600
    // bit/s entry, so the rest still runs.
    default: ADD_FAILURE() << "not a relay speed: " << baud; return 2;
    }
}

void LinkRelayTest::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-e2e-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside the string's own buffer, so `pattern` holds the real
    // directory name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    // The library finds COM<n> in $XDG_CONFIG_HOME/kelvo/ports; set before any thread starts.
    setenv("XDG_CONFIG_HOME", home_.c_str(), 1);

    owner_.showMessage = &LinkRelayTest::Record;
    // Record casts this context back to the fixture, so it must be the fixture itself.
    owner_.context = this;
    ASSERT_EQ(fnSetWnd(&owner_), 1);
    StartRelay({19200, sim::Parity::None, 1});
}

void LinkRelayTest::TearDown()
{
    fnCOM_Close();
    if (relay_) relay_->Stop();
    relay_.reset();
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
}

void LinkRelayTest::StartRelay(const sim::LineSettings& line, sim::SimulatorOptions::Delivery delivery,
                               const sim::SimulatorOptions::Adapter& adapter)
{
    // The library's port is closed before the simulator behind it goes away, so no open handle is
    // left on a line that is being replaced.
    fnCOM_Close();
    if (relay_) relay_->Stop();
    sim::SimulatorOptions options;
    options.comNumber = kTestCom;
    options.portDirectory = home_ / "kelvo" / "ports";
    options.line = line;
    options.slaveAddress = kRelayAddress;
    options.drift = false;
    options.delivery = delivery;
    options.adapter = adapter;
    relay_ = std::make_unique<sim::RelaySimulator>(options);
    std::string error;
    ASSERT_TRUE(relay_->Start(error)) << error;
}

int LinkRelayTest::Open(int baud, int stopBitsIndex, int parityIndex)
{
    return fnCOM_Open(kTestCom, BaudIndex(baud), 0, stopBitsIndex, parityIndex);
}

LinkRelayTest::Read LinkRelayTest::ReadRegister(int reg, int slave)
{
    // The value starts at kUntouched, so a call that stores nothing leaves a value the tests can
    // tell apart from a register's.
    Read read{0, kUntouched};
    read.result = fnFunction03(slave, reg, &read.value);
    return read;
}

void LinkRelayTest::Record(KelvoMessageOwner* owner, const char* text, const char* caption, unsigned int type)
{
    static_cast<LinkRelayTest*>(owner->context)->boxes_.push_back({text, caption, type});
}

} // namespace kelvo::e2e
