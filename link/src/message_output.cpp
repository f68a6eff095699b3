#include "message_output.h"

#include <cstdio>

namespace kelvo::link {

void ShowLinkMessage(KelvoMessageOwner* owner, const std::string& text, const char* caption,
                     unsigned int type)
{
    if (owner != nullptr && owner->showMessage != nullptr) {
        owner->showMessage(owner, text.c_str(), caption, type);
        return;
    }
    // One write, so that the line does not interleave with other output.
    const std::string line = std::string(caption) + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace kelvo::link
