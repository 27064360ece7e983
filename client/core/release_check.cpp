/*
 * Decides whether a newer release has been published by comparing a marker file in the program
 * folder with one fetched from the update server named in the ini file. CurlHttpFetcher performs
 * each GET, UpdateServerAddress and UpdateUrl build the addresses, and CheckRelease fetches the
 * remote marker first, then the notice, and stops silently at the first failure.
 */
#include "client/core/release_check.h"

#include <curl/curl.h>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/ini_file.h"

namespace orvane {
namespace {

// libcurl write callback: returning anything other than size * count makes curl abort the
// transfer, so get() returns nothing. The limit is checked before appending, so the body can pass
// 1 MiB by up to one chunk.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* out) {
    auto* body = static_cast<std::string*>(out);
    // Release markers and notices are short; a huge answer is not one of them.
    if (body->size() > (1u << 20)) return 0;
    body->append(data, size * count);
    return size * count;
}

}  // namespace

std::optional<std::string> CurlHttpFetcher::get(const std::string& url) {
    static std::once_flag init;
    // curl_global_init must run once before any easy handle and is not thread-safe, hence
    // call_once.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 8000L);
    // Keeps curl from using signals for its time-outs, which would disturb other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // The status stays 0 when no response arrived; any non-2xx status also counts as failure.
    if (rc != CURLE_OK || status < 200 || status >= 300) return std::nullopt;
    return body;
}

std::string UpdateServerAddress(const std::filesystem::path& programFolder) {
    auto ini = platform::IniFile::load(programFolder / kVeduIniName);
    auto value = ini.get(kUpdateSection, kUpdateServerKey);
    return value && !value->empty() ? *value : std::string(kDefaultUpdateServer);
}

std::string UpdateUrl(const std::string& server, std::string_view file) {
    std::string url = server;
    while (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
    url += '/';
    url += file;
    return url;
}

ReleaseCheck CheckRelease(const std::filesystem::path& programFolder, HttpFetcher& http) {
    ReleaseCheck check;
    std::string server = UpdateServerAddress(programFolder);
    std::string local;
    {
        // A missing or unreadable marker leaves `local` empty, and an empty string sorts before
        // any non-empty remote marker.
        std::ifstream in(programFolder / kLocalReleaseMarker, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        local = text.str();
    }
    auto remote = http.get(UpdateUrl(server, kRemoteReleaseMarker));
    if (!remote) return check;
    auto notice = http.get(UpdateUrl(server, kRemoteNoticeText));
    // Both fetches must succeed; a failed notice fetch leaves `newer` false even when the remote
    // marker is newer.
    if (!notice) return check;
    // Plain byte-wise string order: "2.10" sorts before "2.9".
    if (local < *remote) {
        check.newer = true;
        check.noticeText = *notice;
    }
    return check;
}

}  // namespace orvane
