// The parities as the dialogs show them, by list position: the settings dialog's list and the
// scan's findings say them alike.
#pragma once

#include "line_choices.h"

#include <array>

namespace kelvo {

inline constexpr std::array<const char*, line::kParityNames.size()> kParityWords = {"Нет", "Чет", "Нечет"};

} // namespace kelvo
