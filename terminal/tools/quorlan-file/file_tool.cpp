/*
 * Drives single file transfers over a library instance opened by LogIn: RunSend connects to a
 * terminal and offers a disk or in-memory file, RunReceive answers incoming offers. Both read file
 * events without blocking through nextEvent and sleep on a FileEventWait between polls, printing
 * one line per step through say. Progress, kept per transfer, prints the rate at most once a
 * second and reports when a stop percentage is reached, which lets either side stop a transfer
 * part way.
 */
#include "file_tool.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "file_event_wait.h"

namespace quorlan_file {

namespace {

using Clock = std::chrono::steady_clock;

// Prints one formatted line; each call adds its own newline.
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
}

const char* eventWord(int type) {
    switch (type) {
    case QLFILE_EVENT_OFFER: return "offer";
    case QLFILE_EVENT_ACCEPTED: return "accepted";
    case QLFILE_EVENT_RESUMED: return "resumed";
    case QLFILE_EVENT_REFUSED: return "refused";
    case QLFILE_EVENT_STOPPED: return "stopped";
    case QLFILE_EVENT_COMPLETED: return "completed";
    case QLFILE_EVENT_ABORTED: return "aborted";
    case QLFILE_EVENT_FAILED: return "failed";
    default: return "unknown";
    }
}

struct Event {
    FileMessageHead head{};
    FileRecord offered{};  // when the event carries a head
    bool hasHead = false;
};

bool nextEvent(UdpInstance* in, Event& e) {
    std::vector<std::uint8_t> buffer(sizeof(FileMessageHead) + sizeof(FileRecord));
    std::int32_t length = static_cast<std::int32_t>(buffer.size());
    if (QLFILE_QueryRequest(in, buffer.data(), &length) != 0) return false;
    std::memcpy(&e.head, buffer.data(), sizeof e.head);
    // The record is read only when the body length is exactly one FileRecord; otherwise offered is
    // left as it was.
    e.hasHead = e.head.bodyLength == static_cast<std::int32_t>(sizeof(FileRecord));
    if (e.hasHead) std::memcpy(&e.offered, buffer.data() + sizeof e.head, sizeof e.offered);
    return true;
}

// A copy of the record, taken under its lock (memory data copied too when asked).
bool recordOf(UdpInstance* in, const char* id, FileRecord& copy, std::vector<std::uint8_t>* memory = nullptr) {
    FileRecord* r = nullptr;
    if (QLFILE_GetAndLockFileInfo(in, id, &r) != 0) return false;
    copy = *r;
    // The memory data is fileSize bytes from the record's buffer, copied while the lock is still
    // held.
    if (memory && r->memory) memory->assign(r->memory, r->memory + r->fileSize);
    QLFILE_UnlockFileInfo(in, r);
    return true;
}

// Prints progress once a second; true when the stop percentage was reached.
struct Progress {
    static constexpr std::chrono::seconds kEvery{1};
    Clock::time_point last = Clock::now();
    std::uint64_t lastDone = 0;
    Clock::time_point next() const { return last + kEvery; }
    bool due(UdpInstance* in, const char* id, int stopAt) {
        // Before a second has passed, or while the record is missing or not transferring, nothing
        // prints and last stays put, so the next call tries again.
        if (Clock::now() < next()) return false;
        FileRecord r{};
        if (!recordOf(in, id, r) || r.state != QLFILE_STATE_TRANSFERRING) return false;
        const double seconds = std::chrono::duration<double>(Clock::now() - last).count();
        // 250 of 1000 blocks gives 25%; a record with no blocks counts as 100%.
        const unsigned percent = r.blockCount ? static_cast<unsigned>(r.blocksDone * 100 / r.blockCount) : 100;
        // Blocks done since the last line times blockSize, in KB per second: 40 more blocks of
        // 4096 bytes over 2 s gives 80. The min turns a count below lastDone into 0 instead of
        // wrapping.
        const double kbps = static_cast<double>((r.blocksDone - std::min(lastDone, std::uint64_t{r.blocksDone})) * r.blockSize) / 1024.0 / seconds;
        say("progress %s %llu/%llu %u%% %.0f KB/s", id, static_cast<unsigned long long>(r.blocksDone),
            static_cast<unsigned long long>(r.blockCount), percent, kbps);
        last = Clock::now();
        lastDone = r.blocksDone;
        // A negative stopAt never stops a transfer.
        return stopAt >= 0 && static_cast<int>(percent) >= stopAt;
    }
};

bool readWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    bytes.assign(std::istreambuf_iterator<char>(f), {});
    return true;
}

}  // namespace

// Prints login with the connect result; an instance whose connect failed is destroyed and nullptr
// returned.
UdpInstance* LogIn(const Login& login) {
    UdpInstance* in = NVX_UDP_Init(static_cast<std::uint16_t>(login.localPort));
    if (!in) {
        say("login init-failed");
        return nullptr;
    }
    const int rt = NVX_UDP_ConnectQuorlan(in, login.host.c_str(), static_cast<std::uint16_t>(login.port),
                                          login.name.c_str(), login.password.c_str(), 1, 0);
    say("login %d", rt);
    if (rt != 0) {
        NVX_UDP_Destroy(in);
        return nullptr;
    }
    return in;
}

int RunSend(UdpInstance* in, const SendOptions& o) {
    // A timeout of 0 or less never expires.
    const auto deadline = o.timeoutS > 0 ? Clock::now() + std::chrono::seconds(o.timeoutS) : Clock::time_point::max();
    std::vector<std::uint8_t> memory;
    if (o.memory && !readWhole(o.file, memory)) {
        say("failed - unreadable");
        return 1;
    }
    quorlan_tools::FileEventWait events(in);
    if (!events.ok()) {
        say("failed - no eventfd");
        return 1;
    }
    // Each round connects and offers anew; the one deadline covers every round, the one-second
    // waits between connect tries included.
    for (;;) {
        if (Clock::now() >= deadline) {
            say("failed - timeout");
            return 1;
        }
        const int connected =
            o.relay ? NVX_UDP_ConnectTerminalByProxy(in, o.to.c_str()) : NVX_UDP_ConnectTerminal(in, o.to.c_str());
        say("connect %d", connected);
        if (connected != 0) {
            if (!o.retry) return 1;
            // The peer is not logged in yet and nothing announces when it is: try again in a second.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        char id[33] = {};
        const int rt = o.memory ? QLFILE_RequestSendMemFile(in, memory.data(), static_cast<std::int32_t>(memory.size()),
                                                            o.to.c_str(), id)
                                : QLFILE_RequestSendFile(in, o.file.c_str(), o.display.c_str(), o.to.c_str(), 0, id);
        if (rt != 0) {
            say("failed - offer %d", rt);
            return 1;
        }
        FileRecord r{};
        // If the record cannot be read, r stays zero and a size of 0 is printed.
        recordOf(in, id, r);
        say("offer %s %llu", id, static_cast<unsigned long long>(r.fileSize));
        Progress progress;
        bool again = false;
        while (!again) {
            Event e;
            while (nextEvent(in, e)) {
                if (std::strncmp(e.head.fileId, id, 32) != 0) continue;
                const int type = e.head.type;
                if (type == QLFILE_EVENT_RESUMED && recordOf(in, id, r))
                    say("event %d %s %s %llu", type, eventWord(type), id, static_cast<unsigned long long>(r.nextBlock));
                else say("event %d %s %s", type, eventWord(type), id);
                if (type == QLFILE_EVENT_COMPLETED) {
                    say("done %s", id);
                    return 0;
                }
                // Refused and stopped always end the send; aborted and failed end it only without
                // retry, and otherwise clear the file and start a new round with a fresh offer and
                // id.
                if (type == QLFILE_EVENT_REFUSED || type == QLFILE_EVENT_STOPPED ||
                    ((type == QLFILE_EVENT_ABORTED || type == QLFILE_EVENT_FAILED) && !o.retry)) {
                    say("failed %s %s", id, eventWord(type));
                    return 1;
                }
                if (type == QLFILE_EVENT_ABORTED || type == QLFILE_EVENT_FAILED) {
                    QLFILE_ClearFile(in, id);
                    again = true;
                    break;
                }
            }
            if (again) break;
            if (progress.due(in, id, o.stopAtPercent)) {
                QLFILE_StopFile(in, id);
                say("failed %s stopped-here", id);
                return 1;
            }
            if (Clock::now() >= deadline) {
                QLFILE_StopFile(in, id);
                say("failed %s timeout", id);
                return 1;
            }
            // Wakes on the next event, the next progress line or the deadline, whichever comes
            // first.
            events.waitUntil(std::min(deadline, progress.next()));
        }
    }
}

int RunReceive(UdpInstance* in, const ReceiveOptions& o) {
    quorlan_tools::FileEventWait events(in);
    if (!events.ok()) {
        say("failed - no eventfd");
        return 1;
    }
    say("ready");
    // Transfers under way, keyed by file id, each with its own progress timer.
    std::map<std::string, Progress> active;
    // Counts transfers that ended in any way, refused and stopped ones included; count 0 means no
    // limit.
    int ended = 0;
    auto finish = [&](const std::string& id) {
        active.erase(id);
        QLFILE_ClearFile(in, id.c_str());
        ++ended;
    };
    while (o.count == 0 || ended < o.count) {
        Event e;
        while (nextEvent(in, e)) {
            const std::string id(e.head.fileId, strnlen(e.head.fileId, 32));
            const int type = e.head.type;
            if (type == QLFILE_EVENT_OFFER && e.hasHead) {
                FileRecord& h = e.offered;
                say("offer %s %s %llu %s", id.c_str(), h.displayName, static_cast<unsigned long long>(h.fileSize),
                    h.sender);
                if (o.refuse) {
                    QLFILE_RefuseFile(in, id.c_str(), h.sender);
                    say("refuse %s", id.c_str());
                    ++ended;
                    continue;
                }
                // Saved under o.into by the display name the sender gave.
                const std::string path = o.into + "/" + h.displayName;
                std::snprintf(h.localPath, sizeof h.localPath, "%s", path.c_str());
                QLFILE_AcceptFile(in, &h);
                say("accept %s %s", id.c_str(), path.c_str());
                continue;
            }
            if (type == QLFILE_EVENT_FAILED && e.hasHead)
                say("event %d %s %s %u", type, eventWord(type), id.c_str(), e.offered.failureCode);
            else say("event %d %s %s", type, eventWord(type), id.c_str());
            if (type == QLFILE_EVENT_ACCEPTED) {
                // operator[] starts the progress timer for this id.
                active[id];
            } else if (type == QLFILE_EVENT_COMPLETED) {
                FileRecord r{};
                std::vector<std::uint8_t> memory;
                if (recordOf(in, id.c_str(), r, &memory)) {
                    std::string path = r.localPath;
                    // A memory transfer is written from the copied bytes to a file named by its id
                    // with .mem under o.into.
                    if (r.memoryFile) {
                        path = o.into + "/" + id + ".mem";
                        std::ofstream(path, std::ios::binary)
                            .write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
                    }
                    say("saved %s %s", id.c_str(), path.c_str());
                }
                finish(id);
            } else if (type != QLFILE_EVENT_RESUMED) {
                finish(id);
            }
        }
        for (auto it = active.begin(); it != active.end();) {
            const std::string id = it->first;
            // Reaching the stop percentage stops the transfer and counts it as ended.
            if (it->second.due(in, id.c_str(), o.stopAtPercent)) {
                QLFILE_StopFile(in, id.c_str());
                say("stopped %s", id.c_str());
                it = active.erase(it);
                ++ended;
            } else {
                ++it;
            }
        }
        if (o.count != 0 && ended >= o.count) break;
        // Until the next event, or the next progress line of a transfer under way.
        auto until = Clock::time_point::max();
        for (const auto& [id, p] : active) until = std::min(until, p.next());
        events.waitUntil(until);
    }
    return 0;
}

}  // namespace quorlan_file
