// Items as a sentence lists them: "a, b or c", with the last joint in the reader's language.
#pragma once

#include <string>
#include <vector>

namespace kelvo::link {

inline std::string WordList(const std::vector<std::string>& items, const std::string& orWord)
{
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i)
        list += (i == 0 ? "" : i + 1 == items.size() ? " " + orWord + " " : ", ") + items[i];
    return list;
}

} // namespace kelvo::link
