/*
 * Table tests of the relay's value decoders and encoders. Shown renders each decoder's result as
 * words, so one table of (decoder, raw value, expected text) covers temperatures, plain values,
 * alarm states, vent mode and the sensor flag. A second test checks how ints fold into 16-bit
 * register values, how device addresses fold into 8-bit slave addresses, and that each vent
 * channel round-trips. The last test checks that every temperature from -40 to 240 survives an
 * encode followed by a decode.
 */
#include "register_controls.h"
#include "relay_decode.h"
#include "relay_register_table.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo {
namespace {

enum class Decoding { Temperature, Plain, State, VentMode, SensorEnabled };

// What the window would show for a raw value, in words, so that one table covers every decoder.
std::string Shown(Decoding decoding, std::uint16_t raw)
{
    switch (decoding) {
    // Per the table, temperatures read as signed 16 bits, so 0xFFD8 gives -40 and 0x8000 gives
    // -32768. Plain values read unsigned, so the same 0xFFD8 gives 65496.
    case Decoding::Temperature: return DisplayText(DecodeTemperature(raw));
    case Decoding::Plain: return DisplayText(DecodePlain(raw));
    case Decoding::State: {
        const AlarmStates states = DecodeState(raw);
        std::string lamps;
        // Lamps are listed in this fixed order, space separated, so 0x001F shows "trip alarm
        // ventilation failure" whatever the bit order.
        for (auto [kind, name] : {std::pair{AlarmKind::Trip, "trip"}, {AlarmKind::Alarm, "alarm"},
                                  {AlarmKind::Ventilation, "ventilation"}, {AlarmKind::Failure, "failure"}})
            if (states.IsActive(kind))
                lamps += lamps.empty() ? name : std::string(" ") + name;
        // Per the table, bits above 0x1F are ignored (0x0020 and 0xFFE0 give "none"), and bits 0
        // and 1 each mean failure.
        return lamps.empty() ? "none" : lamps;
    }
    case Decoding::VentMode: {
        const VentModeDisplay display = DecodeVentMode(raw);
        // Per the table, raw 1..3 name radios 1103..1105, 0 is off, and any other value is on with
        // no channel.
        const std::string radio = display.channel ? "radio " + std::to_string(VentChannelRadioId(*display.channel))
                                                  : "radios unchanged";
        return std::string(display.on ? "on, " : "off, ") + radio;
    }
    // Per the table, any nonzero value means in use, 0x8000 included.
    case Decoding::SensorEnabled: return DecodeSensorEnabled(raw) ? "in use" : "not in use";
    }
    // Reached only for a Decoding value outside the enum's five.
    return "?";
}

TEST(RelayDecode, RawValuesAreShownAsTheRegisterMapSays)
{
    const struct {
        Decoding decoding;
        std::uint16_t raw;
        const char* shown;
    } cases[] = {
        {Decoding::Temperature, 0xFFD8, "-40"},
        {Decoding::Temperature, 0x0000, "0"},
        {Decoding::Temperature, 0x8000, "-32768"},
        {Decoding::Temperature, 0x7FFF, "32767"},
        {Decoding::Temperature, 0xFFFF, "-1"},
        {Decoding::Temperature, 240, "240"},
        {Decoding::Plain, 0xFFD8, "65496"},
        {Decoding::Plain, 0xFFF6, "65526"},
        {Decoding::Plain, 0xFFFF, "65535"},
        {Decoding::Plain, 0, "0"},
        {Decoding::State, 0x0000, "none"},
        {Decoding::State, 0x0001, "failure"},
        {Decoding::State, 0x0002, "failure"},
        {Decoding::State, 0x0004, "trip"},
        {Decoding::State, 0x0008, "alarm"},
        {Decoding::State, 0x0010, "ventilation"},
        {Decoding::State, 0x001F, "trip alarm ventilation failure"},
        {Decoding::State, 0x0020, "none"},
        {Decoding::State, 0xFFE0, "none"},
        {Decoding::VentMode, 0, "off, radios unchanged"},
        {Decoding::VentMode, 1, "on, radio 1103"},
        {Decoding::VentMode, 2, "on, radio 1104"},
        {Decoding::VentMode, 3, "on, radio 1105"},
        {Decoding::VentMode, 4, "on, radios unchanged"},
        {Decoding::VentMode, 5, "on, radios unchanged"},
        {Decoding::VentMode, 0xFFFF, "on, radios unchanged"},
        {Decoding::SensorEnabled, 0, "not in use"},
        {Decoding::SensorEnabled, 1, "in use"},
        {Decoding::SensorEnabled, 2, "in use"},
        {Decoding::SensorEnabled, 0x8000, "in use"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shown(c.decoding, c.raw), c.shown) << "decoding " << int(c.decoding) << " of " << c.raw;
}

TEST(RelayDecode, WritesSendTheLow16BitsAndRequestsTheLow8BitsOfTheAddress)
{
    const struct {
        int value;
        std::uint16_t sent;
    } writes[] = {{-40, 0xFFD8}, {70000, 4464}, {-5, 0xFFFB}, {65535, 0xFFFF}, {65536, 0}, {-32768, 0x8000}};
    for (const auto& w : writes)
        EXPECT_EQ(EncodeForWrite(w.value), w.sent) << w.value;

    const struct {
        std::int32_t deviceAddress;
        std::uint8_t slave;
    } addresses[] = {{1, 1}, {247, 247}, {255, 255}, {256, 0}, {257, 1}, {-1, 255}};
    for (const auto& a : addresses)
        EXPECT_EQ(SlaveAddress(a.deviceAddress), a.slave) << a.deviceAddress;

    // VentModeForChannel and DecodeVentMode must undo each other for every channel from 0 to
    // kVentChannelCount - 1.
    for (int channel = 0; channel < kVentChannelCount; ++channel)
        EXPECT_EQ(DecodeVentMode(VentModeForChannel(channel)).channel, channel);
}

// What the reset button writes and what the graph's scale spans reads back as written.
TEST(RelayDecode, TemperaturesSurviveTheWayToTheRelayAndBack)
{
    // 281 values are tried; ASSERT stops at the first mismatch, so one broken encoding reports a
    // single failure.
    for (int degrees = -40; degrees <= 240; ++degrees)
        ASSERT_EQ(DecodeTemperature(EncodeForWrite(degrees)), degrees);
}

} // namespace
} // namespace kelvo
