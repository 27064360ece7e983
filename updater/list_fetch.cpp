/*
 * Downloads one URL into memory with libcurl's easy interface, with a cap on the body size and an
 * end to stalled transfers. fetchUrl fills a Transfer record that both callbacks share. onData
 * appends each chunk and refuses any chunk that would pass the cap. onProgress, which curl calls
 * again and again during the transfer, notes when bytes last arrived, runs the caller's yield and
 * asks cancelled. When either callback stops the transfer, curl_easy_perform fails and fetchUrl
 * reads the Transfer flags to choose the error text; a completed transfer counts only with a 2xx
 * status.
 */
#include "updater/list_fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

namespace updater {
namespace {

// 16u << 20 is 16 × 1,048,576 = 16,777,216 bytes, the largest body onData accepts.
constexpr std::size_t kMaxListBytes = 16u << 20;

// State of one fetch, reached by both callbacks through curl's user pointer; it lives on
// fetchUrl's stack for the whole curl_easy_perform call. yield and cancelled point at the caller's
// std::function objects, which may be empty, so the callbacks test them before calling.
struct Transfer {
    std::string body;
    bool tooLarge = false;
    bool timedOut = false;
    const std::function<void()>* yield;
    const std::function<bool()>* cancelled;
    std::chrono::milliseconds readTimeout;
    // Starts at construction, so a server that never sends a byte also times out once readTimeout
    // has passed.
    std::chrono::steady_clock::time_point lastArrival = std::chrono::steady_clock::now();
    curl_off_t lastReceived = 0;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    // Returning a count other than `bytes` makes curl abort with a write error; tooLarge records
    // why. Example: with 16,777,000 bytes stored, a 1,000-byte chunk would make 16,778,000, which
    // is over the cap, so the fetch fails.
    if (transfer->body.size() + bytes > kMaxListBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// A nonzero return from the transfer-info callback aborts the transfer; only the received-so-far
// count is used.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    if (received != transfer->lastReceived) {
        transfer->lastReceived = received;
        transfer->lastArrival = now;
    } else if (now - transfer->lastArrival > transfer->readTimeout) {
        transfer->timedOut = true;  // the read time-out: nothing arrived for that long
        return 1;
    }
    if (*transfer->yield) (*transfer->yield)();
    // cancelled is asked after yield, so a cancel requested while events were pumped takes effect
    // on this same call.
    return *transfer->cancelled && (*transfer->cancelled)() ? 1 : 0;
}

// curl_global_init must not run concurrently with other curl calls; call_once runs it exactly once
// per process, on the first fetch.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

FetchResult fetchUrl(const std::string& url, const std::function<void()>& yield,
                     const std::function<bool()>& cancelled, long readTimeoutMs) {
    initCurlOnce();
    FetchResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "curl could not start";
        return result;
    }
    // Fills body, both flags, the two callback pointers and readTimeout in declaration order;
    // lastArrival and lastReceived keep their defaults.
    Transfer transfer{{}, false, false, &yield, &cancelled, std::chrono::milliseconds(readTimeoutMs)};
    // curl writes its detailed message here; zero-filled so a leading NUL means curl wrote
    // nothing.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // With redirects off, a 3xx answer comes back as it is and then fails the status check below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which matters when it runs outside the main
    // thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress callbacks are off unless NOPROGRESS is 0; without this onProgress never runs and
    // neither the stall time-out nor cancel works.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // The connect time-out reuses the read time-out value; no total time limit is set, so a long
    // download ends only by stall, cancel or the size cap.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, readTimeoutMs);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // Read before curl_easy_cleanup frees the handle; it stays 0 when no answer arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        // The callbacks' own flags come first, because curl reports those aborts only as a generic
        // write or callback error.
        result.error = transfer.tooLarge   ? "answer too large"
                       : transfer.timedOut ? "read timed out"
                       : errorText[0]      ? errorText
                                           : curl_easy_strerror(code);
        return result;
    }
    // Example: a 404 answer gives "HTTP status 404"; a 3xx from the disabled redirects also lands
    // here.
    if (status < 200 || status >= 300) {
        result.error = "HTTP status " + std::to_string(status);
        return result;
    }
    result.ok = true;
    result.body = std::move(transfer.body);
    return result;
}

}  // namespace updater
