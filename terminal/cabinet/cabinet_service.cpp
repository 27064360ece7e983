/*
 * Runs the client side of the cabinet on top of the file service. Requests are encoded as command
 * blocks and sent as in-memory files to the storage terminal that holds a path; replies come back
 * as completed incoming memory files. start() installs an event tap so file events reach a worker
 * thread through inbox_, together with a flag that the system-message wake callback sets. The
 * worker handles roots messages and replies, then forwards each file event to the file service's
 * queue. Replies update paths_, a sorted map of cached entries keyed by path, and access_, the
 * cached access lists, and then queue a cabinet event for the application.
 */
#include "terminal/cabinet/cabinet_service.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "terminal/file/file_service.h"
#include "terminal/sessions/session_calls.h"
#include "terminal/transport/transport_log.h"

namespace qlterminal::cabinet {

namespace {

// Cabinet events share the file event head layout, so a body starts after sizeof(FileMessageHead).
constexpr std::size_t kEventHead = sizeof(FileMessageHead);
// Total size queued for a roots event, which carries no body.
constexpr std::size_t kRootsEventSize = 41;

template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <std::size_t N>
std::string textOf(const char (&field)[N]) {
    return std::string(field, ::strnlen(field, N));
}

// Roots count as directories, so lookups that need a directory also accept a root.
bool isDirectory(const CabinetEntry& e) { return e.kind == QLCAB_KIND_DIRECTORY || e.kind == QLCAB_KIND_ROOT; }

std::int32_t numberOf(const std::string& text) {
    // Parses leading decimal digits and clamps to 0..2147483647. Non-numeric text gives 0, "-5"
    // becomes 0 and "99999999999" becomes 2147483647.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(v, 0, 0x7fffffff));
}

std::unique_ptr<InstanceService> makeCabinet(Instance& in) { return std::make_unique<Cabinet>(in); }

// Stores the factory in gCabinetServiceFactory during static initialisation; the comma operator
// lets the assignment serve as the initializer of an otherwise unused constant.
[[maybe_unused]] const bool registered = (gCabinetServiceFactory = &makeCabinet, true);

}  // namespace

Cabinet::Cabinet(Instance& in) : in_(in) {
    // Set once, before any traffic: the dispatcher wakes the worker for each system message.
    in_.systemMessageWake = [this] {
        {
            // The flag is set under inboxLock_, so the worker's wait predicate cannot miss it
            // between checking and sleeping.
            std::lock_guard l(inboxLock_);
            systemPending_ = true;
        }
        inboxReady_.notify_one();
    };
}

// Joining the worker before the members go keeps it from touching a destroyed object.
Cabinet::~Cabinet() { stop(); }

file::FileService* Cabinet::files() { return static_cast<file::FileService*>(in_.fileService.get()); }

void Cabinet::shutdown() {
    {
        // Each cache is emptied under its own lock; pathLock_ is a shared mutex taken exclusively
        // here.
        std::unique_lock l(pathLock_);
        paths_.clear();
    }
    {
        std::lock_guard l(accessLock_);
        access_.clear();
    }
    std::lock_guard l(storageLock_);
    storages_.clear();
}

void Cabinet::stop() {
    // runLock_ keeps start and stop from overlapping, and a call on a stopped cabinet returns at
    // once.
    std::lock_guard run(runLock_);
    if (!running_) return;
    {
        std::lock_guard l(inboxLock_);
        // stop_ is set under inboxLock_ so the worker sees it in its wait predicate; it then
        // returns even if events are still queued.
        stop_ = true;
    }
    inboxReady_.notify_all();
    if (worker_.joinable()) worker_.join();
    running_ = false;
}

int Cabinet::start() {
    std::lock_guard run(runLock_);
    // Refuses a second start, and refuses to start without a file service, when not logged in, or
    // when the own user entry is not found.
    if (running_ || !files()) return -1;
    if (!in_.loggedIn()) return -1;
    if (!in_.findUser(in_.ownName())) return -1;
    {
        std::lock_guard l(inboxLock_);
        stop_ = false;
        systemPending_ = true;  // roots announced before the start wait in the system queue
    }
    running_ = true;
    // The worker exists before the tap is installed, so each tapped event has a consumer.
    worker_ = std::thread([this] { worker(); });
    files()->setEventTap([this](Bytes&& e) { takeFileEvent(std::move(e)); });
    Log(LOG_INFO, "Cabinet started");
    return 0;
}

int Cabinet::stopCabinet() {
    {
        std::lock_guard run(runLock_);
        // runLock_ is released before stop(), which takes it again.
        if (!running_) return -1;
    }
    // Removing the tap first means no new events enter inbox_ after it has been drained below.
    if (auto* f = files()) f->setEventTap(nullptr);
    stop();
    // Events the worker had not passed on yet go to the file event queue as they are.
    std::deque<Bytes> left;
    {
        std::lock_guard l(inboxLock_);
        left.swap(inbox_);
    }
    for (auto& e : left)
        if (auto* f = files()) f->pushEvent(std::move(e));
    // The set is copied under storageLock_ so the disconnect calls run without holding it.
    std::set<std::string> seen;
    {
        std::lock_guard l(storageLock_);
        seen = storages_;
    }
    for (const auto& s : seen) DisConnectFromTerminal(in_, s);
    Log(LOG_INFO, "Cabinet stopped");
    return 0;
}

// ---- worker ----------------------------------------------------------------------------------------

void Cabinet::takeFileEvent(Bytes&& event) {
    {
        // Runs on the file service's side through the tap; it only queues, leaving all handling to
        // the worker thread.
        std::lock_guard l(inboxLock_);
        inbox_.push_back(std::move(event));
    }
    inboxReady_.notify_one();
}

void Cabinet::worker() {
    for (;;) {
        std::deque<Bytes> events;
        bool system = false;
        {
            std::unique_lock l(inboxLock_);
            // The whole inbox is swapped out and the system flag cleared in one locked step. The
            // work then proceeds without the lock, so the tap and the wake callback never wait on
            // message handling.
            inboxReady_.wait(l, [&] { return stop_ || systemPending_ || !inbox_.empty(); });
            if (stop_) return;
            events.swap(inbox_);
            system = systemPending_;
            systemPending_ = false;
        }
        if (system) {
            // System messages taken in a round are handled before that round's file events.
            for (const auto& m : in_.takeSystemMessages()) handleSystemMessage(m);
        }
        for (auto& e : events) handleFileEvent(e);
    }
}

void Cabinet::handleFileEvent(Bytes& event) {
    FileMessageHead head{};
    if (event.size() >= kEventHead) std::memcpy(&head, event.data(), kEventHead);
    // Handles an end event for one of our outgoing requests first. Then, if the event is a
    // completed incoming transfer from a storage terminal, the data is parsed as a reply. Either
    // way the event is forwarded afterwards.
    if (head.flag == 0 && head.type >= QLFILE_EVENT_REFUSED && head.type <= QLFILE_EVENT_FAILED && files()) {
        // A request of ours ended: its record goes, so that the same request can be made again.
        const std::string id(head.fileId, ::strnlen(head.fileId, 32));
        std::lock_guard l(requestLock_);
        // Only ids that sendBlock recorded are cleared, and only once the transfer is neither
        // offered nor transferring.
        if (sentBlocks_.count(id) && transferOver(id)) {
            sentBlocks_.erase(id);
            files()->clear(id.c_str());
        }
    }
    if (head.type == QLFILE_EVENT_COMPLETED && head.flag == 1 && files()) {
        const std::string id(head.fileId, ::strnlen(head.fileId, 32));
        std::string sender;
        Bytes data;
        if (file::TransferPtr t = files()->find(id)) {
            std::lock_guard l(t->lock);
            // Only a finished in-memory transfer with side 1, no larger than kMaxReply, is copied
            // out. The copy is taken under the transfer's lock, and the reply is handled after
            // that lock is released.
            if (t->head.memoryFile == 1 && t->head.side == 1 && t->head.state == QLFILE_STATE_COMPLETED &&
                t->memory.size() <= kMaxReply) {
                sender = textOf(t->head.sender);
                data = t->memory;
            }
        }
        // This check keeps ordinary files from other terminals from being cleared; handleReply
        // checks the sender again.
        if (!sender.empty() && isStorage(sender)) {
            // A reply is ours: its record would otherwise hold the id of an identical later reply.
            files()->clear(id.c_str());
            handleReply(sender, data.data(), data.size());
        }
    }
    files()->pushEvent(std::move(event));
}

void Cabinet::handleSystemMessage(const Bytes& packet) {
    if (packet.size() < sizeof(DataPacket)) return;
    DataPacket head;
    std::memcpy(&head, packet.data(), sizeof head);
    // Accepts only data type 6 packets whose head, names and data lengths add up exactly to the
    // packet size; the roots data follows the names.
    if (head.dataType != 6 || head.namesLength < 0 || head.dataLength < 0 ||
        sizeof head + std::size_t(head.namesLength) + std::size_t(head.dataLength) != packet.size())
        return;
    const std::string storage = textOf(head.sender);
    const std::uint8_t* data = packet.data() + sizeof head + head.namesLength;
    auto roots = ParseRootsMessage(data, static_cast<std::size_t>(head.dataLength));
    if (!roots || storage.empty()) {
        Log(LOG_WARN, "Cabinet: system message from [%s] is not a roots message", storage.c_str());
        return;
    }
    // Recording the sender makes later replies from it pass isStorage, and lets stopCabinet
    // disconnect it.
    addStorageTerminal(storage);
    {
        std::unique_lock l(pathLock_);
        // Roots of this storage terminal that are no longer announced go with everything below them.
        for (auto it = paths_.begin(); it != paths_.end();) {
            const CabinetEntry& e = it->second;
            const std::string owner = textOf(e.owner);
            if (textOf(e.storage) == storage && std::find(roots->begin(), roots->end(), owner) == roots->end())
                it = paths_.erase(it);
            else
                ++it;
        }
        for (const auto& name : *roots) {
            const std::string path = "\\" + name;
            auto it = paths_.find(path);
            // A root the same storage terminal already holds keeps its entry and its listed flag;
            // a root held by another storage terminal is overwritten.
            if (it != paths_.end() && textOf(it->second.storage) == storage) continue;
            CabinetEntry e{};
            e.kind = QLCAB_KIND_ROOT;
            setText(e.owner, name);
            setText(e.storage, storage);
            setText(e.path, path);
            paths_[path] = e;
        }
    }
    Log(LOG_INFO, "Cabinet roots from [%s]: %zu", storage.c_str(), roots->size());
    queueCabinetEvent(QLCAB_EVENT_ROOTS, nullptr, 0, kRootsEventSize);
}

void Cabinet::queueCabinetEvent(std::int32_t type, const void* body, std::size_t size, std::size_t total) {
    // The event is at least total bytes long and large enough for head plus body. The type goes in
    // the first four bytes, the body length in bodyLength, and the body right after the head. With
    // no body, only the type is set.
    Bytes e(std::max(total, kEventHead + size), 0);
    std::memcpy(e.data(), &type, sizeof type);
    if (body) {
        const std::int32_t length = static_cast<std::int32_t>(size);
        std::memcpy(&e[offsetof(FileMessageHead, bodyLength)], &length, sizeof length);
        std::memcpy(&e[kEventHead], body, size);
    }
    if (auto* f = files()) f->pushEvent(std::move(e));
}

void Cabinet::addStorageTerminal(const std::string& name) {
    std::lock_guard l(storageLock_);
    storages_.insert(name);
}

// A name counts as a storage terminal if a roots message came from it, or if its user record has
// the storage link type; that record is read under its own lock.
bool Cabinet::isStorage(const std::string& name) {
    {
        std::lock_guard l(storageLock_);
        if (storages_.count(name)) return true;
    }
    UserPtr u = in_.findUser(name);
    if (!u) return false;
    std::lock_guard l(u->lock);
    return u->info.linkType == kLinkTypeStorage;
}

// ---- replies ---------------------------------------------------------------------------------------

void Cabinet::handleReply(const std::string& sender, const std::uint8_t* data, std::size_t size) {
    // Repeats the sender check, so a reply is ignored unless its sender is a storage terminal.
    if (!isStorage(sender)) return;
    auto b = ParseBlock(data, size);
    if (!b) {
        Log(LOG_WARN, "Cabinet: malformed reply of %zu bytes from [%s]", size, sender.c_str());
        return;
    }
    // Known reply commands that fail to parse are dropped silently; only unknown commands are
    // logged.
    switch (b->command) {
    case CAB_ACCESS_REPLY:
        if (auto a = ParseAccessReply(*b)) onAccess(sender, *a);
        break;
    case CAB_LISTING_REPLY:
        if (auto l = ParseListingReply(*b)) onListing(sender, *l);
        break;
    case CAB_CHANGE_REPLY:
        if (auto c = ParseChangeReply(*b)) onChange(sender, *c);
        break;
    default:
        Log(LOG_WARN, "Cabinet: command [%u] from [%s] ignored", b->command, sender.c_str());
        return;
    }
}

void Cabinet::onListing(const std::string& sender, const Listing& l) {
    std::string dir = l.dir;
    while (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
    const std::string root = "\\" + l.owner;
    // The directory must lie under the owner's root, and that root must be held by the sender in
    // paths_, so one storage terminal cannot write into another's tree.
    if (l.owner.empty() || OwnerOf(dir) != l.owner || !IsAtOrBelow(dir, root)) {
        Log(LOG_WARN, "Cabinet: listing of [%s] not under the root of [%s]", dir.c_str(), l.owner.c_str());
        return;
    }
    const auto lines = ParseListingText(l.text);
    {
        std::unique_lock lock(pathLock_);
        auto rootIt = paths_.find(root);
        if (rootIt == paths_.end() || textOf(rootIt->second.storage) != sender) {
            Log(LOG_WARN, "Cabinet: [%s] does not hold the root [%s]", sender.c_str(), root.c_str());
            return;
        }
        // operator[] creates an entry when the listed directory is not cached yet; an empty path
        // field marks such a fresh entry.
        CabinetEntry& d = paths_[dir];
        if (d.path[0] == 0) {
            d.kind = QLCAB_KIND_DIRECTORY;
            setText(d.owner, l.owner);
            setText(d.storage, sender);
            setText(d.path, dir);
        }
        d.listed = 1;
        std::set<std::string> listed;
        for (const auto& line : lines)
            if (IsDirectChild(line.path, dir)) listed.insert(line.path);
        // Children that are gone leave with everything below them; those still there keep their
        // own listing.
        for (auto it = paths_.upper_bound(dir); it != paths_.end() && IsAtOrBelow(it->first, dir);) {
            const std::string& p = it->first;
            std::string child = p.substr(0, p.find('\\', dir.size() + 1));
            if (!listed.count(child)) it = paths_.erase(it);
            else ++it;
        }
        for (const auto& line : lines) {
            if (!IsDirectChild(line.path, dir)) continue;  // a listing speaks only of its own directory
            CabinetEntry& e = paths_[line.path];
            const std::uint8_t wasListed = e.listed;
            // A child already cached as a directory keeps its listed flag, so its cached children
            // stay usable. A file, or a child whose kind changed, starts unlisted.
            const bool wasDirectory = e.path[0] && isDirectory(e);
            e = CabinetEntry{};
            e.kind = line.directory ? QLCAB_KIND_DIRECTORY : QLCAB_KIND_FILE;
            setText(e.owner, l.owner);
            setText(e.storage, sender);
            setText(e.path, line.path);
            setText(e.textA, line.textA);
            setText(e.textB, line.textB);
            e.numberA = numberOf(line.textA);
            e.listed = line.directory && wasDirectory ? wasListed : 0;
        }
    }
    // The listing event carries the trimmed directory as a 256-byte NUL-padded field, cut to 255
    // characters.
    char body[kPathField] = {};
    std::memcpy(body, dir.data(), std::min(dir.size(), kPathField - 1));
    queueCabinetEvent(QLCAB_EVENT_LISTING, body, sizeof body, 0);
}

void Cabinet::onAccess(const std::string& sender, const AccessList& a) {
    {
        std::shared_lock l(pathLock_);
        // The list is stored only if the sender holds the root of the directory's owner.
        // accessLock_ is nested inside pathLock_, the same order onChange uses.
        auto root = paths_.find("\\" + OwnerOf(a.dir));
        if (root == paths_.end() || textOf(root->second.storage) != sender) return;
        std::lock_guard al(accessLock_);
        access_[a.dir] = a.terminals;
    }
    char body[kPathField] = {};
    std::memcpy(body, a.dir.data(), std::min(a.dir.size(), kPathField - 1));
    queueCabinetEvent(QLCAB_EVENT_ACCESS, body, sizeof body, 0);
}

void Cabinet::dropPath(const std::string& path) {
    // Called with pathLock_ held exclusively. It removes the path and everything below it, but
    // roots stay and are only marked unlisted. The parent is marked unlisted too, so the next
    // listFile asks the storage terminal again.
    if (path.empty() || path[0] != '\\') return;
    for (auto it = paths_.lower_bound(path); it != paths_.end() && IsAtOrBelow(it->first, path);) {
        if (it->second.kind == QLCAB_KIND_ROOT) {
            it->second.listed = 0;
            ++it;
        } else {
            it = paths_.erase(it);
        }
    }
    auto parent = paths_.find(ParentOf(path));
    if (parent != paths_.end()) parent->second.listed = 0;
}

void Cabinet::onChange(const std::string& sender, const CabinetChangeReply& c) {
    const std::string first = textOf(c.path), second = textOf(c.secondPath);
    {
        std::unique_lock l(pathLock_);
        // Each of the two paths is handled only if the sender holds its root. Cached access lists
        // at and below the path are dropped for every command.
        for (const std::string& p : {first, second}) {
            auto root = paths_.find("\\" + OwnerOf(p));
            if (root == paths_.end() || textOf(root->second.storage) != sender) continue;
            // An access change leaves the tree as it is.
            if (c.command != CAB_ACCESS_USER) dropPath(p);
            std::lock_guard al(accessLock_);
            for (auto it = access_.lower_bound(p); it != access_.end() && IsAtOrBelow(it->first, p);)
                it = access_.erase(it);
        }
    }
    // The event carries the reply struct as parsed, with its numbers in host order.
    queueCabinetEvent(QLCAB_EVENT_CHANGE, &c, sizeof c, 0);
}

bool Cabinet::entry(const std::string& path, CabinetEntry& out) {
    // The entry is copied under the shared lock, so later cache changes do not affect the caller's
    // copy.
    std::shared_lock l(pathLock_);
    auto it = paths_.find(path);
    if (it == paths_.end()) return false;
    out = it->second;
    return true;
}

std::size_t Cabinet::entryCount() {
    std::shared_lock l(pathLock_);
    return paths_.size();
}

// ---- requests --------------------------------------------------------------------------------------

int Cabinet::lookup(const std::string& path, Need need, Lookup& out) {
    out.owner = OwnerOf(path);
    if (out.owner.empty()) return -1;
    std::shared_lock l(pathLock_);
    // ParentDirectory looks up the parent instead, so "\own\a\new" needs "\own\a" cached as a
    // directory or root.
    const std::string key = need == Need::ParentDirectory ? ParentOf(path) : path;
    auto it = paths_.find(key);
    if (it == paths_.end()) return -1;
    const CabinetEntry& e = it->second;
    switch (need) {
    case Need::Directory:
    case Need::ParentDirectory:
        if (!isDirectory(e)) return -1;
        break;
    case Need::File:
        if (e.kind != QLCAB_KIND_FILE) return -1;
        break;
    case Need::Any: break;
    }
    out.storage = textOf(e.storage);
    // Fails when the entry is missing, of the wrong kind, or has no storage name; on success out
    // names the storage terminal and the owner.
    return out.storage.empty() ? -1 : 0;
}

int Cabinet::sendBlock(const std::string& storage, const Bytes& block) {
    file::FileService* f = files();
    if (!f || storage.empty()) return -1;
    // The storage terminal is connected before each send; a failed connection gives -1.
    if (ConnectTerminal(in_, storage.c_str()) != 0) {
        Log(LOG_WARN, "Cabinet: storage terminal [%s] not reachable", storage.c_str());
        return -1;
    }
    char id[33] = {};
    // requestLock_ is held from the send until the id is recorded. handleFileEvent takes the same
    // lock before erasing ids, so it cannot look for this id before it is in sentBlocks_.
    std::lock_guard l(requestLock_);
    int rt = f->requestSendMemFile(block.data(), static_cast<std::int32_t>(block.size()), storage.c_str(), id);
    if (rt == -5) {
        // The identical block is in the table: still on its way (it will arrive), or over and not
        // cleared yet (then it goes again).
        if (!transferOver(std::string(id, ::strnlen(id, 32)))) return 0;
        f->clear(id);
        rt = f->requestSendMemFile(block.data(), static_cast<std::int32_t>(block.size()), storage.c_str(), id);
    }
    if (rt != 0) return -1;
    sentBlocks_.insert(std::string(id, ::strnlen(id, 32)));
    return 0;
}

bool Cabinet::transferOver(const std::string& id) {
    file::FileService* f = files();
    file::TransferPtr t = f ? f->find(id) : nullptr;
    // A transfer the file service no longer knows counts as over; otherwise any state except
    // OFFERED or TRANSFERRING does.
    if (!t) return true;
    std::lock_guard l(t->lock);
    return t->head.state != QLFILE_STATE_OFFERED && t->head.state != QLFILE_STATE_TRANSFERRING;
}

namespace {

// The checks every request makes on a path: -1 bad, 0 ignored ("\" or not a cabinet path), 1 go on.
int checkPath(const char* path) {
    // Returns -1 for a null path and 0 for "\" alone or a path without a leading backslash. A path
    // of 250 characters or more also gives -1.
    if (!path) return -1;
    if (path[0] != '\\' || (path[1] == 0)) return 0;
    if (std::strlen(path) >= 250) return -1;
    return 1;
}

}  // namespace

int Cabinet::twoPath(std::uint32_t command, const char* path, const char* second, Need first, Need secondNeed) {
    const int c = checkPath(path);
    if (c <= 0) return c;
    if (second && std::strlen(second) >= 250) return -1;
    // Every two-path command except CAB_DOWNLOAD changes the tree, so the caller must own the
    // first path.
    const bool changing = command != CAB_DOWNLOAD;
    Lookup l;
    if (lookup(path, first, l) != 0) return -1;
    if (changing && l.owner != in_.ownName()) return -1;
    // When secondNeed is not Any, the second path must also resolve, under the same owner and
    // storage terminal. With Any, the second path is sent empty.
    if (secondNeed != Need::Any) {
        if (!second || second[0] != '\\') return -1;
        Lookup target;
        if (lookup(second, secondNeed, target) != 0 || target.owner != l.owner || target.storage != l.storage) return -1;
    }
    return sendBlock(l.storage, TwoPathRequest(command, l.owner, path, second && secondNeed != Need::Any ? second : ""));
}

int Cabinet::newDir(const char* path) {
    const int c = checkPath(path);
    if (c <= 0) return c;
    Lookup l;
    // The new directory is not cached yet, so only its parent is looked up; the block carries an
    // empty second path.
    if (lookup(path, Need::ParentDirectory, l) != 0 || l.owner != in_.ownName()) return -1;
    return sendBlock(l.storage, TwoPathRequest(CAB_NEW_DIR, l.owner, path, ""));
}

int Cabinet::renameDir(const char* path, const char* newPath) {
    return twoPath(CAB_RENAME_DIR, path, newPath, Need::Directory, Need::ParentDirectory);
}

int Cabinet::deleteDir(const char* path) {
    const int c = checkPath(path);
    if (c <= 0) return c;
    Lookup l;
    if (lookup(path, Need::Directory, l) != 0 || l.owner != in_.ownName()) return -1;
    if (ParentOf(path).empty()) return -1;  // a root stays
    return sendBlock(l.storage, OnePathRequest(CAB_DELETE_DIR, l.owner, path));
}

int Cabinet::accessUser(const char* dir, const char* terminal, bool add) {
    const int c = checkPath(dir);
    if (c <= 0) return c;
    // The terminal name must fit a 32-byte name field together with its terminator.
    if (!terminal || !*terminal || std::strlen(terminal) > 31) return -1;
    Lookup l;
    if (lookup(dir, Need::Directory, l) != 0 || l.owner != in_.ownName()) return -1;
    return sendBlock(l.storage, AccessUserRequest(l.owner, dir, terminal, add));
}

int Cabinet::listAccessUsers(const char* dirPath, NVXLine* queue, bool refresh) {
    // Returns 1 with the cached names copied into the queue as 32-byte fields. Otherwise it sends
    // a list request and returns -1, and the answer arrives later as an access event; refresh
    // skips the cache.
    if (!dirPath || !queue) return -1;
    std::string dir = dirPath;
    while (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
    // A trimmed "\" or a non-cabinet path is an error here, unlike the 0 that other requests
    // return.
    if (checkPath(dir.c_str()) <= 0) return -1;
    Lookup l;
    if (lookup(dir, Need::Directory, l) != 0) return -1;
    if (!refresh) {
        std::lock_guard al(accessLock_);
        auto it = access_.find(dir);
        if (it != access_.end()) {
            NVXLine_Lock(queue);
            for (const auto& name : it->second) {
                char field[kNameField] = {};
                std::memcpy(field, name.data(), std::min(name.size(), kNameField - 1));
                NVXLine_AddTo(queue, field, sizeof field);
            }
            NVXLine_Unlock(queue);
            return 1;
        }
    }
    sendBlock(l.storage, OnePathRequest(CAB_LIST_ACCESS, l.owner, dir));
    return -1;
}

int Cabinet::listFile(const char* dirPath, NVXLine* queue, bool refresh) {
    // Same protocol as listAccessUsers: 1 with whole CabinetEntry structs copied from the cache,
    // or -1 after asking the storage terminal, whose answer later raises a listing event.
    if (!dirPath || !queue) return -1;
    std::string dir = dirPath;
    while (!dir.empty() && dir.back() == '\\' && dir != "\\") dir.pop_back();
    if (dir == "\\") {
        // The roots: what the service host announced.
        std::shared_lock l(pathLock_);
        NVXLine_Lock(queue);
        for (const auto& [path, e] : paths_)
            if (e.kind == QLCAB_KIND_ROOT) NVXLine_AddTo(queue, &e, sizeof e);
        NVXLine_Unlock(queue);
        return 1;
    }
    if (dir.empty() || dir[0] != '\\' || dir.size() >= 250) return -1;
    std::string storage;
    {
        std::shared_lock l(pathLock_);
        auto it = paths_.find(dir);
        // A cached file cannot be listed.
        if (it != paths_.end() && !isDirectory(it->second)) return -1;
        if (it != paths_.end() && it->second.listed && !refresh) {
            NVXLine_Lock(queue);
            for (auto c = paths_.upper_bound(dir); c != paths_.end() && IsAtOrBelow(c->first, dir); ++c)
                if (IsDirectChild(c->first, dir)) NVXLine_AddTo(queue, &c->second, sizeof c->second);
            NVXLine_Unlock(queue);
            return 1;
        }
        // Not listed yet: the nearest cached ancestor names the storage terminal.
        for (std::string p = dir; !p.empty(); p = ParentOf(p)) {
            auto a = paths_.find(p);
            if (a != paths_.end()) {
                storage = textOf(a->second.storage);
                break;
            }
        }
    }
    if (!storage.empty()) sendBlock(storage, ListRequest(in_.ownName(), OwnerOf(dir), dir));
    return -1;
}

int Cabinet::deleteFile(const char* path) {
    return twoPath(CAB_DELETE_FILE, path, nullptr, Need::File, Need::Any);
}

int Cabinet::downloadFile(const char* path, const char* localPath) {
    const int c = checkPath(path);
    if (c <= 0) return c;
    // localPath must fit the 256-byte second path field together with its terminator.
    if (!localPath || !*localPath || std::strlen(localPath) > 255) return -1;
    Lookup l;
    if (lookup(path, Need::File, l) != 0) return -1;
    return sendBlock(l.storage, TwoPathRequest(CAB_DOWNLOAD, l.owner, path, localPath));
}

int Cabinet::renameFile(const char* path, const char* newPath) {
    return twoPath(CAB_RENAME_FILE, path, newPath, Need::File, Need::ParentDirectory);
}

int Cabinet::moveDir(const char* path, const char* target) {
    return twoPath(CAB_MOVE_DIR, path, target, Need::Directory, Need::Directory);
}

int Cabinet::copyPath(const char* path, const char* target) {
    return twoPath(CAB_COPY, path, target, Need::Any, Need::Directory);
}

int Cabinet::cutPath(const char* path, const char* target) {
    return twoPath(CAB_CUT, path, target, Need::Any, Need::Directory);
}

// The upload goes as a regular file transfer, not a command block, to the storage terminal holding
// the parent directory. The caller must own that directory, and fileId is passed on to
// requestSendFile.
int Cabinet::sendFile(const char* localPath, const char* cabinetPath, char* fileId) {
    if (!localPath || !fileId) return -1;
    const int c = checkPath(cabinetPath);
    if (c <= 0) return c;
    if (std::strlen(cabinetPath) >= 256) return -1;
    Lookup l;
    if (lookup(cabinetPath, Need::ParentDirectory, l) != 0 || l.owner != in_.ownName()) return -1;
    file::FileService* f = files();
    if (!f || ConnectTerminal(in_, l.storage.c_str()) != 0) return -1;
    return f->requestSendFile(localPath, cabinetPath, l.storage.c_str(), 0, fileId);
}

}  // namespace qlterminal::cabinet
