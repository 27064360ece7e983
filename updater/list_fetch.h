#pragma once
// Fetches the update server's file list (and its signature) with libcurl: 5 s read time-out,
// plain GET, http and https only, no redirects, a bounded size.

#include <functional>
#include <optional>
#include <string>

namespace updater {

struct FetchResult {
    bool ok = false;
    std::string body;
    std::string error;  // curl's text or the HTTP status, when not ok
};

// `yield` runs while the transfer waits, so the window stays alive; `cancelled` is asked at the
// same time and ends the transfer when it returns true.
FetchResult fetchUrl(const std::string& url, const std::function<void()>& yield = {},
                     const std::function<bool()>& cancelled = {}, long readTimeoutMs = 5000);

}  // namespace updater
