/*
 * Translates between a port's termios and LineSettings. ReadPortLine decodes speed, parity, stop
 * bits and character size, and SetPortLine writes them back raw at 8 data bits. Both directions
 * look speeds up in the one kSpeeds table. PortLine::Uart then turns what was read into the UART
 * settings a master on that port uses.
 */
#include "port_line.h"

#include <termios.h>

#include <array>
#include <utility>

namespace kelvo::sim {

namespace {

// Both directions share these pairs: a speed missing here reads back as baud 0 and cannot be set.
constexpr std::array<std::pair<speed_t, int>, 17> kSpeeds = {{
    {B50, 50}, {B75, 75}, {B110, 110}, {B150, 150}, {B300, 300}, {B600, 600},
    {B1200, 1200}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600}, {B19200, 19200},
    {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
}};

int BaudOf(speed_t speed)
{
    for (auto [code, baud] : kSpeeds) {
        if (code == speed) return baud;
    }
    return 0;
}

std::optional<speed_t> SpeedOf(int baud)
{
    for (auto [code, known] : kSpeeds) {
        if (known == baud) return code;
    }
    return std::nullopt;
}

int DataBitsOf(tcflag_t cflag)
{
    // CSIZE masks the character-size bits, so CS8 and any other value fall to the default of 8.
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

} // namespace

UartSettings PortLine::Uart(const LineSettings& relay) const
{
    UartSettings uart{line.baud, dataBits, line.parity, line.stopBits};
    // For example, a port reading none next to an even-parity relay gives even; a port reading odd
    // stays odd whatever the relay uses.
    if (uart.parity == Parity::None && relay.parity == Parity::Even) uart.parity = Parity::Even;
    return uart;
}

std::optional<PortLine> ReadPortLine(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return std::nullopt;
    PortLine port;
    port.line.baud = BaudOf(cfgetospeed(&tio));
    // PARODD is tested before PARENB because a pseudo-terminal keeps PARODD while clearing PARENB,
    // so odd parity is still seen as odd.
    if (tio.c_cflag & PARODD) {
        port.line.parity = Parity::Odd;
    } else if (tio.c_cflag & PARENB) {
        port.line.parity = Parity::Even;
    }
    port.line.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    port.dataBits = DataBitsOf(tio.c_cflag);
    return port;
}

bool SetPortLine(int fd, const LineSettings& line)
{
    const std::optional<speed_t> speed = SpeedOf(line.baud);
    termios tio{};
    if (!speed || tcgetattr(fd, &tio) != 0) return false;
    // cfmakeraw comes first so the parity, stop and size bits set below are not overwritten by it.
    cfmakeraw(&tio);
    cfsetspeed(&tio, *speed);
    tio.c_cflag &= ~(PARENB | PARODD | CSTOPB | CSIZE);
    tio.c_cflag |= CS8;
    if (line.parity != Parity::None) tio.c_cflag |= PARENB;
    if (line.parity == Parity::Odd) tio.c_cflag |= PARODD;
    if (line.stopBits == 2) tio.c_cflag |= CSTOPB;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace kelvo::sim
