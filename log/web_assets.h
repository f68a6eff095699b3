// The status page's own files (log/web/), compiled into kelvo-log so the tool needs nothing beside
// it but the system's Chart.js.
#pragma once

#include <string_view>
#include <vector>

namespace kelvo::log {

struct WebAsset {
    const char* path; // as requested: "/", "/status.js"
    const char* contentType;
    std::string_view body;
};

const std::vector<WebAsset>& WebAssets();

} // namespace kelvo::log
