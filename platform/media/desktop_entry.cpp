/*
 * Checks a file name for the desktop-entry suffix and starts such an entry through GLib, then
 * frees the error and the app info it made.
 */
#include "desktop_entry.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kelvo::media {

bool IsDesktopEntryName(const std::string& path)
{
    constexpr std::string_view kSuffix = ".desktop";
    if (path.size() <= kSuffix.size())
        return false;
    const std::string_view name = std::string_view(path).substr(path.size() - kSuffix.size());
    // Only the name's characters are lowered, so "Tool.DESKTOP" matches; a path that is just
    // ".desktop" fails the size check.
    return std::equal(name.begin(), name.end(), kSuffix.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool StartDesktopEntry(const std::string& path)
{
    GDesktopAppInfo* entry = g_desktop_app_info_new_from_filename(path.c_str());
    if (entry == nullptr)
        return false;
    GError* error = nullptr;
    const bool started = g_app_info_launch(G_APP_INFO(entry), nullptr, nullptr, &error);
    if (error != nullptr)
        g_error_free(error);
    g_object_unref(entry);
    return started;
}

} // namespace kelvo::media
