/*
 * Runs cabinet commands over one logged-in library instance with the cabinet started. Listings and
 * access lists follow one pattern: ask the library, wait in waitFor for the event naming the path,
 * then read the library's cache again, which must now report itself cached. Changes, uploads and
 * downloads send first and then wait for the answer carrying their command, path or file id. Every
 * failure, a timeout included, is thrown as a Failure holding the one line the tool prints.
 */
#include "cabinet_tool.h"

#include <cstring>

namespace quorlan_cabinet {

namespace {

// What a request export returns when it turns a request down before sending; it is reported as not
// possible here rather than as a send error.
constexpr int kRequestMalformed = -1;

// Reads a fixed-width field that need not be null-terminated; strnlen never reads past width, so a
// full field yields width characters.
std::string textOf(const char* field, std::size_t width) { return std::string(field, ::strnlen(field, width)); }

// The owner segment: \alice\docs\a.txt has its second backslash at 6, giving substr(1, 5) = alice;
// \alice has none and also gives alice.
std::string ownerOf(const std::string& path) {
    const std::size_t end = path.find('\\', 1);
    return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos || slash == 0 ? std::string("\\") : path.substr(0, slash);
}

// The entries a call appended to a queue.
template <class T, class Call>
std::vector<T> drain(Call call, int& rc) {
    NVXLine q;
    NVXLine_Init(&q, 0, 0);
    // rc is the export's own result; callers read 1 as served from the cache.
    rc = call(&q);
    std::vector<T> out;
    T item;
    std::int32_t length = static_cast<std::int32_t>(sizeof item);
    while (NVXLine_GetFrom(&q, &item, &length) == 0) {
        // GetFrom sets length to the entry's size; entries of any other size than T are skipped,
        // and length is reset so the next take again offers room for a whole item.
        if (length == static_cast<std::int32_t>(sizeof item)) out.push_back(item);
        length = static_cast<std::int32_t>(sizeof item);
    }
    NVXLine_DestroyMembers(&q);
    return out;
}

// One 32-byte terminal name per entry of the access-user queue.
struct Name {
    char text[32];
};

}  // namespace

const char* ResultText(int result) {
    switch (result) {
    case QLCAB_RESULT_DONE: return "done";
    case QLCAB_RESULT_DENIED: return "permission denied";
    case QLCAB_RESULT_BAD_PATH: return "path refused";
    case QLCAB_RESULT_NOT_FOUND: return "not found";
    case QLCAB_RESULT_EXISTS: return "already exists";
    case QLCAB_RESULT_FAILED: return "the storage terminal could not do it";
    case QLCAB_RESULT_MALFORMED: return "malformed request";
    default: return "unknown answer";
    }
}

CabinetSession::CabinetSession(const Login& login, int timeoutS) : name_(login.name), timeout_(timeoutS) {
    in_ = NVX_UDP_Init(static_cast<std::uint16_t>(login.localPort));
    if (!in_) fail("cannot open a UDP socket");
    const int rt = NVX_UDP_ConnectQuorlan(in_, login.host.c_str(), static_cast<std::uint16_t>(login.port),
                                          login.name.c_str(), login.password.c_str(), 1, 0);
    if (rt != 0) fail("login failed (" + std::to_string(rt) + ")");
    if (QL_CAB_Start(in_) != 0) fail("the cabinet does not start");
    events_ = std::make_unique<quorlan_tools::FileEventWait>(in_);
    if (!events_->ok()) fail("no eventfd to wait on");
}

CabinetSession::~CabinetSession() {
    if (!in_) return;
    // The waiter was built on in_, so it is released before the cabinet stops and the instance is
    // destroyed.
    events_.reset();
    QL_CAB_Stop(in_);
    NVX_UDP_Destroy(in_);
}

void CabinetSession::fail(const std::string& text) { throw Failure{text}; }

// Takes one pending message without blocking. The head is zeroed first, so a message shorter than
// the head leaves its remaining fields zero; bytes past the head become the body.
bool CabinetSession::nextEvent(Event& e) {
    std::uint8_t buffer[4096];
    std::int32_t length = sizeof buffer;
    if (QLFILE_QueryRequest(in_, buffer, &length) != 0) return false;
    std::memset(&e.head, 0, sizeof e.head);
    std::memcpy(&e.head, buffer, std::min<std::size_t>(sizeof e.head, static_cast<std::size_t>(length)));
    e.body.clear();
    if (length > static_cast<std::int32_t>(sizeof e.head)) e.body.assign(buffer + sizeof e.head, buffer + length);
    return true;
}

// An empty queue sleeps on the waiter at most until the deadline; events that done rejects are
// dropped, and done may throw through fail to end the wait early.
void CabinetSession::waitFor(const std::string& what, const std::function<bool(const Event&)>& done) {
    const auto until = std::chrono::steady_clock::now() + timeout_;
    Event e;
    while (std::chrono::steady_clock::now() < until) {
        if (!nextEvent(e)) {
            events_->waitUntil(until);
            continue;
        }
        if (done(e)) return;
    }
    fail("no answer while waiting for " + what);
}

void CabinetSession::waitForRoot(const std::string& owner) {
    // Reads the cached roots without refreshing and looks for the root owned by name.
    auto has = [&](const std::string& name) {
        int rc = 0;
        for (const auto& e : drain<CabinetEntry>([&](NVXLine* q) { return QLCab_ListFile(in_, "\\", q, 0, nullptr); }, rc))
            if (textOf(e.owner, sizeof e.owner) == name) return true;
        return false;
    };
    // The roots come in one message, the own one always among them.
    if (!has(name_))
        waitFor("the cabinet roots", [&](const Event& e) { return e.head.type == QLCAB_EVENT_ROOTS && has(name_); });
    // Once the own root has arrived, a missing root of another owner is taken as final.
    if (!has(owner)) fail("no cabinet root \\" + owner + " is visible here");
}

std::vector<CabinetEntry> CabinetSession::list(const std::string& dir, bool refresh) {
    int rc = 0;
    if (dir == "\\") {
        waitForRoot(name_);
        return drain<CabinetEntry>([&](NVXLine* q) { return QLCab_ListFile(in_, "\\", q, 0, nullptr); }, rc);
    }
    waitForRoot(ownerOf(dir));
    auto entries = drain<CabinetEntry>([&](NVXLine* q) { return QLCab_ListFile(in_, dir.c_str(), q, refresh, nullptr); }, rc);
    // 1 means the entries came from the cache; otherwise the listing has been asked for and must
    // be awaited.
    if (rc == 1) return entries;
    waitFor("the listing of " + dir, [&](const Event& e) {
        // A listing event's body starts with the 256-byte path it lists; a change answer with
        // command 110 for dir ends the wait with its result text as the failure.
        if (e.head.type == QLCAB_EVENT_LISTING && e.body.size() >= 256)
            return textOf(reinterpret_cast<const char*>(e.body.data()), 256) == dir;
        if (e.head.type == QLCAB_EVENT_CHANGE && e.body.size() >= sizeof(CabinetChangeReply)) {
            CabinetChangeReply c;
            std::memcpy(&c, e.body.data(), sizeof c);
            if (c.command == 110 && textOf(c.path, sizeof c.path) == dir) fail(ResultText(c.result));
        }
        return false;
    });
    // Read again without refresh; the awaited listing must now be cached.
    entries = drain<CabinetEntry>([&](NVXLine* q) { return QLCab_ListFile(in_, dir.c_str(), q, 0, nullptr); }, rc);
    if (rc != 1) fail("the listing of " + dir + " did not stay cached");
    return entries;
}

// Lists the parent, which may wait on the storage terminal, then compares each entry's full path
// with path.
bool CabinetSession::find(const std::string& path, CabinetEntry& out) {
    for (const auto& e : list(parentOf(path)))
        if (textOf(e.path, sizeof e.path) == path) {
            out = e;
            return true;
        }
    return false;
}

// Waiting starts only once the export reports the request sent. Only a change answer matching both
// command and path counts, and any result but done throws, e.g. "rm: not found".
void CabinetSession::change(const char* what, int command, const std::string& path, const std::function<int()>& send) {
    const int rc = send();
    if (rc == kRequestMalformed) fail(std::string(what) + ": not possible here (unknown path, wrong kind or not yours)");
    if (rc != 0) fail(std::string(what) + ": request not sent (" + std::to_string(rc) + ")");
    waitFor(std::string("the answer to ") + what, [&](const Event& e) {
        if (e.head.type != QLCAB_EVENT_CHANGE || e.body.size() < sizeof(CabinetChangeReply)) return false;
        CabinetChangeReply c;
        std::memcpy(&c, e.body.data(), sizeof c);
        if (c.command != command || textOf(c.path, sizeof c.path) != path) return false;
        if (c.result != QLCAB_RESULT_DONE) fail(std::string(what) + ": " + ResultText(c.result));
        return true;
    });
}

void CabinetSession::upload(const std::string& local, const std::string& path) {
    // Lists the target's parent first so the library knows the directory the file goes into.
    list(parentOf(path));
    char id[33] = {};
    const int rc = QLCab_RequestSendFile(in_, local.c_str(), path.c_str(), id, nullptr);
    if (rc == kRequestMalformed) fail("put: not possible here (unknown directory or not yours)");
    if (rc != 0) fail("put: cannot offer " + local + " (" + std::to_string(rc) + ")");
    waitFor("the upload to be stored", [&](const Event& e) {
        // A completed transfer is cleared but does not end the wait; only the change answer with
        // the stored-upload command for path does.
        if (textOf(e.head.fileId, sizeof e.head.fileId) == id) {
            if (e.head.type == QLFILE_EVENT_REFUSED) fail("put: refused by the storage terminal");
            if (e.head.type == QLFILE_EVENT_ABORTED || e.head.type == QLFILE_EVENT_FAILED ||
                e.head.type == QLFILE_EVENT_STOPPED)
                fail("put: transfer ended early");
            if (e.head.type == QLFILE_EVENT_COMPLETED) QLFILE_ClearFile(in_, id);
        }
        if (e.head.type != QLCAB_EVENT_CHANGE || e.body.size() < sizeof(CabinetChangeReply)) return false;
        CabinetChangeReply c;
        std::memcpy(&c, e.body.data(), sizeof c);
        return c.command == QLCAB_COMMAND_UPLOAD_STORED && textOf(c.path, sizeof c.path) == path;
    });
}

void CabinetSession::download(const std::string& path, const std::string& local) {
    CabinetEntry entry{};
    if (!find(path, entry) || entry.kind != QLCAB_KIND_FILE) fail("get: no file " + path);
    // The terminal expected to offer the file.
    const std::string storage = textOf(entry.storage, sizeof entry.storage);
    const int rc = QLCab_RequestDownloadFile(in_, path.c_str(), local.c_str(), nullptr);
    if (rc != 0) fail("get: request not sent (" + std::to_string(rc) + ")");
    std::string id;
    waitFor("the download of " + path, [&](const Event& e) {
        const std::string eventId = textOf(e.head.fileId, sizeof e.head.fileId);
        // Takes the first offer from that terminal whose display name is the local file name:
        // /tmp/a.txt gives a.txt, and a name without a slash is kept whole since npos plus one is
        // 0. Once id is set, later offers are passed over.
        if (e.head.type == QLFILE_EVENT_OFFER && id.empty() && e.body.size() >= sizeof(FileRecord)) {
            FileRecord offered;
            std::memcpy(&offered, e.body.data(), sizeof offered);
            if (textOf(offered.sender, sizeof offered.sender) != storage ||
                textOf(offered.displayName, sizeof offered.displayName) != local.substr(local.rfind('/') + 1))
                return false;
            std::snprintf(offered.localPath, sizeof offered.localPath, "%s", local.c_str());
            id = eventId;
            QLFILE_AcceptFile(in_, &offered);
            return false;
        }
        if (!id.empty() && eventId == id) {
            // Only a completed event with flag 1 ends the wait.
            if (e.head.type == QLFILE_EVENT_COMPLETED && e.head.flag == 1) {
                QLFILE_ClearFile(in_, id.c_str());
                return true;
            }
            if (e.head.type == QLFILE_EVENT_ABORTED || e.head.type == QLFILE_EVENT_FAILED ||
                e.head.type == QLFILE_EVENT_STOPPED)
                fail("get: transfer ended early");
        }
        if (e.head.type == QLCAB_EVENT_CHANGE && e.body.size() >= sizeof(CabinetChangeReply)) {
            CabinetChangeReply c;
            std::memcpy(&c, e.body.data(), sizeof c);
            // A change answer with command 113 for path turns its result into the failure.
            if (c.command == 113 && textOf(c.path, sizeof c.path) == path) fail("get: " + std::string(ResultText(c.result)));
        }
        return false;
    });
}

std::vector<std::string> CabinetSession::accessUsers(const std::string& dir) {
    CabinetEntry entry{};
    // A directory below a root must be found in its parent's listing; a root only needs its
    // owner's root to be visible.
    if (dir.find('\\', 1) != std::string::npos && !find(dir, entry)) fail("shares: no directory " + dir);
    if (dir.find('\\', 1) == std::string::npos) waitForRoot(ownerOf(dir));
    int rc = 0;
    // This first call, with 1, only asks for the list; its entries are discarded, and the cached
    // list is read after the access event arrives.
    drain<Name>([&](NVXLine* q) { return QLCab_ListDirAccessUser(in_, dir.c_str(), q, 1, nullptr); }, rc);
    waitFor("the access users of " + dir, [&](const Event& e) {
        if (e.head.type == QLCAB_EVENT_ACCESS && e.body.size() >= 256)
            return textOf(reinterpret_cast<const char*>(e.body.data()), 256) == dir;
        if (e.head.type == QLCAB_EVENT_CHANGE && e.body.size() >= sizeof(CabinetChangeReply)) {
            CabinetChangeReply c;
            std::memcpy(&c, e.body.data(), sizeof c);
            if (c.command == 108 && textOf(c.path, sizeof c.path) == dir) fail("shares: " + std::string(ResultText(c.result)));
        }
        return false;
    });
    std::vector<std::string> names;
    for (const auto& n : drain<Name>([&](NVXLine* q) { return QLCab_ListDirAccessUser(in_, dir.c_str(), q, 0, nullptr); }, rc))
        names.push_back(textOf(n.text, sizeof n.text));
    if (rc != 1) fail("shares: the list did not stay cached");
    return names;
}

}  // namespace quorlan_cabinet
