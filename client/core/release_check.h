#pragma once
// The release check at start: the update server named in "vedu.ini" publishes a release marker
// ("upinformation.htm") and a notice text ("upinformationtxt.htm"); when the local marker
// ("update/upinformation") sorts before the remote one, the notice is shown a minute later.
// Every failure leaves the check silent.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

inline constexpr std::string_view kVeduIniName = "vedu.ini";
inline constexpr std::string_view kUpdateSection = "update";
inline constexpr std::string_view kUpdateServerKey = "升级服务器";
inline constexpr std::string_view kDefaultUpdateServer = "http://";
inline constexpr std::string_view kLocalReleaseMarker = "update/upinformation";
inline constexpr std::string_view kRemoteReleaseMarker = "upinformation.htm";
inline constexpr std::string_view kRemoteNoticeText = "upinformationtxt.htm";
inline constexpr std::chrono::seconds kReleaseNoticeDelay{60};

class HttpFetcher {
public:
    virtual ~HttpFetcher() = default;
    // The body of a successful GET, or nothing on any failure.
    virtual std::optional<std::string> get(const std::string& url) = 0;
};

// libcurl, HTTP and HTTPS only, with short time-outs so start-up never hangs on a dead server.
class CurlHttpFetcher : public HttpFetcher {
public:
    std::optional<std::string> get(const std::string& url) override;
};

struct ReleaseCheck {
    bool newer = false;      // the remote marker sorts after the local one
    std::string noticeText;  // the notice to show when newer
};

// The update server's address from "vedu.ini" (default "http://").
std::string UpdateServerAddress(const std::filesystem::path& programFolder);

// The server address followed by a file name, with one "/" between them.
std::string UpdateUrl(const std::string& server, std::string_view file);

ReleaseCheck CheckRelease(const std::filesystem::path& programFolder, HttpFetcher& http);

}  // namespace orvane
