// PulseAudio's device lists and volumes. Each request opens its own context on a private main
// loop, runs one or two operations and closes it again: slow only by a millisecond or two, and
// nothing is left behind when the server goes away between requests. Every wait is bounded.
#include "platform/audio/pulse_devices.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

namespace platform::audio::pulse {
namespace {

using Clock = std::chrono::steady_clock;
// The deadline is fixed when a Session is built, so connecting and every operation after it share
// these two seconds. Each does not get two seconds of its own.
constexpr auto kRequestTime = std::chrono::seconds(2);

// One connection to the server and the loop that drives it.
class Session {
public:
    // Each early return below leaves ready_ false, so ready() reports a failure to allocate or to
    // connect. The destructor frees whatever was made.
    explicit Session(const std::string& server) : deadline_(Clock::now() + kRequestTime) {
        loop_ = pa_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Lumafon mixer");
        if (!context_) return;
        // No autospawn: a machine without a sound server answers "none" at once.
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
            0)
            return;
        // The predicate also ends on a failed or terminated context, so an unreachable server
        // stops the wait at once instead of after two seconds. Only a context that actually
        // reached READY counts as ready.
        ready_ = runUntil([this] {
                     const pa_context_state_t s = pa_context_get_state(context_);
                     return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
                 }) &&
                 pa_context_get_state(context_) == PA_CONTEXT_READY;
    }
    // The context is disconnected and released before the loop is freed, because it was created on
    // that loop's API.
    ~Session() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() const { return context_; }

    // Runs an operation until it is done; false when it could not start, the connection broke
    // or the time ran out.
    bool complete(pa_operation* operation) {
        if (!operation) return false;
        const bool done = runUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        const bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
        // An operation still running at the deadline is cancelled, so its callback cannot fire
        // later into a result struct on the caller's stack.
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return ok;
    }

private:
    // Drives the loop one iteration at a time. The poll timeout is the time left in microseconds,
    // at most two million, so it fits the int. When the context breaks, the result is whether the
    // condition already holds after the last dispatch.
    bool runUntil(const std::function<bool()>& finished) {
        while (!finished()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) return false;
            if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
            if (pa_mainloop_poll(loop_) < 0) return false;
            if (pa_mainloop_dispatch(loop_) < 0) return false;
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return finished();
        }
        return true;
    }

    Clock::time_point deadline_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

struct Listing {
    std::vector<Device> devices;
    std::vector<unsigned> volumes;  // of the one device asked for by name
    bool found = false;
};

// A nonzero eol marks the end of the list (or an error) and carries no info. Volumes are
// overwritten on every call, so they mean something only for a by-name lookup of one device. A
// monitor still counts as found, so it can be described by name. It is kept out of the list so
// that indexes match the mixer's list of recording devices.
void takeSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol || !info) return;
    auto* out = static_cast<Listing*>(data);
    out->found = true;
    out->volumes.assign(info->volume.values, info->volume.values + info->volume.channels);
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    out->devices.push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

void takeSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol || !info) return;
    auto* out = static_cast<Listing*>(data);
    out->found = true;
    out->volumes.assign(info->volume.values, info->volume.values + info->volume.channels);
    out->devices.push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

void takeSuccess(pa_context*, int success, void* data) {
    *static_cast<bool*>(data) = success != 0;
}

// An empty variable counts as unset. The @DEFAULT_...@ names let the server pick its own default
// device.
std::string defaultName(Kind kind) {
    const char* chosen = std::getenv(kind == Kind::Source ? "PULSE_SOURCE" : "PULSE_SINK");
    if (chosen && *chosen) return chosen;
    return kind == Kind::Source ? "@DEFAULT_SOURCE@" : "@DEFAULT_SINK@";
}

// Returns nullopt both when the request fails and when no device of that name answered.
std::optional<Listing> describe(Session& session, Kind kind, const std::string& name) {
    Listing out;
    pa_operation* op = kind == Kind::Source
                           ? pa_context_get_source_info_by_name(session.context(), name.c_str(), takeSource, &out)
                           : pa_context_get_sink_info_by_name(session.context(), name.c_str(), takeSink, &out);
    if (!session.complete(op) || !out.found) return std::nullopt;
    return out;
}

}  // namespace

// Returns nullopt for an unreachable server and an empty vector for a server with no devices of
// that kind.
std::optional<std::vector<Device>> ListDevices(const std::string& server, Kind kind) {
    Session session(server);
    if (!session.ready()) return std::nullopt;
    Listing out;
    pa_operation* op = kind == Kind::Source ? pa_context_get_source_info_list(session.context(), takeSource, &out)
                                            : pa_context_get_sink_info_list(session.context(), takeSink, &out);
    if (!session.complete(op)) return std::nullopt;
    return out.devices;
}

// A negative index skips the listing and its connection. Every call opens its own session, so a
// mixer volume request opens two connections.
std::string DeviceName(const std::string& server, Kind kind, int index) {
    if (index >= 0) {
        const auto devices = ListDevices(server, kind);
        if (devices && static_cast<std::size_t>(index) < devices->size())
            return (*devices)[static_cast<std::size_t>(index)].name;
    }
    return defaultName(kind);
}

std::optional<std::vector<unsigned>> ChannelVolumes(const std::string& server, Kind kind, const std::string& name) {
    Session session(server);
    if (!session.ready()) return std::nullopt;
    auto info = describe(session, kind, name);
    if (!info || info->volumes.empty()) return std::nullopt;
    return info->volumes;
}

bool SetVolume(const std::string& server, Kind kind, const std::string& name, unsigned volume) {
    Session session(server);
    if (!session.ready()) return false;
    // The device's own channel count: a volume for fewer channels would be refused.
    auto info = describe(session, kind, name);
    if (!info || info->volumes.empty()) return false;
    pa_cvolume levels;
    // The volume is clamped to PA_VOLUME_MAX and written to as many channels as the device
    // reported. For example, a stereo sink gets two equal values.
    pa_cvolume_set(&levels, static_cast<unsigned>(info->volumes.size()), std::min<unsigned>(volume, PA_VOLUME_MAX));
    bool ok = false;
    pa_operation* op =
        kind == Kind::Source
            ? pa_context_set_source_volume_by_name(session.context(), name.c_str(), &levels, takeSuccess, &ok)
            : pa_context_set_sink_volume_by_name(session.context(), name.c_str(), &levels, takeSuccess, &ok);
    // True only when the operation completed and the server's callback reported success.
    return session.complete(op) && ok;
}

}  // namespace platform::audio::pulse
