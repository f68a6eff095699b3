// The line settings a person chooses from, in the order of their list positions: the settings
// record keeps positions, the library opens the line they name, and the settings dialog, the
// window, kelvo-log and the relay simulator show and take them in this order. Named once, here.
#pragma once

#include "word_list.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::line {

// Line speeds in bit/s, by the record's baudIndex.
inline constexpr std::array<int, 4> kBaudRates = {2400, 4800, 9600, 19200};
// The relay's frames are 8 bits, whatever a record's data bits position says.
inline constexpr int kDataBits = 8;
// Stop bits, by the record's stopBitsIndex.
inline constexpr std::array<int, 2> kStopBits = {1, 2};
// Parity by the record's parityIndex, as the tools' options and lines name it.
inline constexpr std::array<std::string_view, 3> kParityNames = {"none", "even", "odd"};
inline constexpr int kParityNone = 0;
inline constexpr int kParityEven = 1;
inline constexpr int kParityOdd = 2;

// "2400, 4800, 9600 or 19200": the speeds as a help text lists them.
inline std::string BaudRateList()
{
    std::vector<std::string> items;
    for (int baud : kBaudRates)
        items.push_back(std::to_string(baud));
    return link::WordList(items, "or");
}

// "none, even or odd".
inline std::string ParityList()
{
    return link::WordList(std::vector<std::string>(kParityNames.begin(), kParityNames.end()), "or");
}

} // namespace kelvo::line
