// The library's message boxes: through the owner handed over with fnSetWnd, or, with none,
// onto standard error.
#pragma once

#include <string>

#include "KelvoLink.h"

namespace kelvo::link {

inline constexpr const char* kCaptionPortError = "Ошибка COM";
inline constexpr const char* kCaptionDeviceError = "Ошибка";

// Returns once the owner's box has been closed (or the text written).
void ShowLinkMessage(KelvoMessageOwner* owner, const std::string& text, const char* caption,
                     unsigned int type);

} // namespace kelvo::link
