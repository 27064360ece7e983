/*
 * Runs the storage terminal over the terminal library's C interface: a loop thread takes file
 * events and data from the host, and a delivery thread offers waiting offline files. Memory files
 * that arrive are cabinet requests answered through the request handler. Other incoming files are
 * uploads or offline files, tracked in incoming_ by file id from offer to completion. Outgoing
 * offline transfers are tracked in deliveries_ until they end. Both threads use the database under
 * dbLock_, and the share table is sent to the host after each login and whenever a request changes
 * it.
 */
#include "storage_terminal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace quorlan::storage {

namespace cab = qlterminal::cabinet;

namespace {

constexpr int kIdleSleepMs = 5;
constexpr int kStatusCheckMs = 2000;
// After stop, draining lasts at most 5 s in all and ends sooner once no file event has come for
// 1.5 s.
constexpr int kDrainSeconds = 5, kDrainQuietMs = 1500;

// Reads at most 32 characters and stops at the first zero, so a full id field without a terminator
// is still bounded.
std::string idOf(const char* field) { return std::string(field, ::strnlen(field, 32)); }

template <std::size_t N>
std::string textOf(const char (&field)[N]) {
    // The same bounded read for any fixed character array, taking its size N from the array type.
    return std::string(field, ::strnlen(field, N));
}

}  // namespace

StorageTerminal::StorageTerminal(StorageOptions options, CabinetFolder& folder, StorageDb& db)
    : options_(std::move(options)), folder_(folder), db_(db),
      handler_(folder, db, [this](const std::string& line) { log(line); }) {}

// The delivery thread is woken with stopDelivery_ set and joined before the instance is destroyed,
// since it calls the library through in_.
StorageTerminal::~StorageTerminal() {
    {
        std::lock_guard l(deliveryLock_);
        stopDelivery_ = true;
    }
    deliveryReady_.notify_all();
    if (deliveryThread_.joinable()) deliveryThread_.join();
    if (in_) NVX_UDP_Destroy(in_);
}

void StorageTerminal::log(const std::string& line) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    // A 14-digit local stamp, from the year down to the seconds.
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    std::fprintf(stderr, "[%s] %s\n", stamp, line.c_str());
}

int StorageTerminal::login() {
    // The instance is created once and kept, so a repeated login reuses it.
    if (!in_) in_ = NVX_UDP_Init(static_cast<std::uint16_t>(options_.localPort));
    if (!in_) return -1;
    const int rt = NVX_UDP_ConnectQuorlan(in_, options_.host.c_str(), static_cast<std::uint16_t>(options_.port),
                                          options_.name.c_str(), options_.password.c_str(), 1, 0);
    // The share table is announced only after a result of 0.
    if (rt == 0) sendShares();
    return rt;
}

void StorageTerminal::sendShares() {
    std::vector<cab::SharePair> pairs;
    {
        std::lock_guard l(dbLock_);
        pairs = db_.pairs();
    }
    // The overflow is only logged; the notice is still built from the whole list.
    if (pairs.size() > cab::kMaxSharePairs) log("More shares than one notice carries; the rest are not announced");
    const Bytes data = cab::SharesNotice(pairs);
    // The packet is a DataPacket head followed directly by the notice bytes, with no names section
    // (namesLength 0).
    std::vector<std::uint8_t> packet(sizeof(DataPacket) + data.size());
    DataPacket head{};
    head.dataType = cab::kStorageDataType;
    head.namesLength = 0;
    head.dataLength = static_cast<std::int32_t>(data.size());
    std::memcpy(packet.data(), &head, sizeof head);
    std::memcpy(packet.data() + sizeof head, data.data(), data.size());
    NVX_UDP_SendSystemData(in_, reinterpret_cast<const DataPacket*>(packet.data()), nullptr);
}

void StorageTerminal::run(const std::atomic<bool>& stop) {
    deliveryThread_ = std::thread([this] { deliverLoop(); });
    auto lastCheck = std::chrono::steady_clock::now();
    // Each pass empties both queues and sleeps only when neither had anything, so a burst of
    // events is taken without pauses.
    while (!stop) {
        bool busy = false;
        while (takeFileEvent()) busy = true;
        while (takeData()) busy = true;
        if (std::chrono::steady_clock::now() - lastCheck > std::chrono::milliseconds(kStatusCheckMs)) {
            lastCheck = std::chrono::steady_clock::now();
            keepLoggedIn();
        }
        if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
    }
    // Transfers that just ended are still being put in place: finish them (at most a few seconds),
    // so that an upload or an offline file the sender saw complete is not lost.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kDrainSeconds);
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until &&
           std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(kDrainQuietMs)) {
        if (takeFileEvent()) quietSince = std::chrono::steady_clock::now();
        else std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
    }
}

void StorageTerminal::keepLoggedIn() {
    // Status 3 is left alone; any other status leads to a new connect, followed by the share table
    // when it succeeds.
    if (NVX_UDP_GetServerStatus(in_) == 3) return;
    log("Not logged in; logging in again");
    const int rt = NVX_UDP_ConnectQuorlan(in_, options_.host.c_str(), static_cast<std::uint16_t>(options_.port),
                                          options_.name.c_str(), options_.password.c_str(), 1, 0);
    if (rt == 0) sendShares();
}

// ---- file events -----------------------------------------------------------------------------------

bool StorageTerminal::takeFileEvent() {
    // Room for the event head, one FileRecord and 64 spare bytes; the record is copied only when
    // bodyLength is exactly sizeof(FileRecord), and an offer without one is dropped.
    std::vector<std::uint8_t> buffer(sizeof(FileMessageHead) + sizeof(FileRecord) + 64);
    std::int32_t length = static_cast<std::int32_t>(buffer.size());
    if (QLFILE_QueryRequest(in_, buffer.data(), &length) != 0) return false;
    FileMessageHead head{};
    std::memcpy(&head, buffer.data(), sizeof head);
    const std::string id = idOf(head.fileId);
    FileRecord body{};
    const bool hasHead = head.bodyLength == static_cast<std::int32_t>(sizeof(FileRecord));
    if (hasHead) std::memcpy(&body, buffer.data() + sizeof head, sizeof body);
    // A flag of 1 marks a transfer this terminal receives; any other value is handled as one it
    // sends.
    const bool receiving = head.flag == 1;
    switch (head.type) {
    case QLFILE_EVENT_OFFER:
        if (hasHead) onOffer(body);
        break;
    case QLFILE_EVENT_COMPLETED:
        if (receiving) onReceived(id);
        else onSendingEnded(id, head.type);
        break;
    case QLFILE_EVENT_REFUSED:
    case QLFILE_EVENT_STOPPED:
    case QLFILE_EVENT_ABORTED:
    case QLFILE_EVENT_FAILED:
        if (receiving) onReceivingFailed(id);
        else onSendingEnded(id, head.type);
        break;
    default: break;
    }
    // Any event taken returns true, unknown types included, so the loop keeps taking until the
    // library has none.
    return true;
}

void StorageTerminal::onOffer(const FileRecord& offered) {
    const std::string id = idOf(offered.fileId), sender = textOf(offered.sender), shown = textOf(offered.displayName);
    // The first component of the display name decides the case: the sender's own name means an
    // upload into the sender's tree, anything else an offline file for the terminal named first.
    const std::string first = cab::OwnerOf(shown);
    FileRecord accept = offered;
    // The sender's localPath is zeroed so that no byte of it remains behind the shorter target
    // written below.
    std::memset(accept.localPath, 0, sizeof accept.localPath);
    Incoming in;
    if (!first.empty() && first == sender) {
        std::optional<fs::path> target;
        {
            std::lock_guard l(dbLock_);
            target = handler_.uploadTarget(sender, shown);
        }
        if (!target) {
            // Nothing is logged here; the refusal is logged by uploadTarget.
            QLFILE_RefuseFile(in_, offered.fileId, sender.c_str());
            return;
        }
        std::snprintf(accept.localPath, sizeof accept.localPath, "%s", target->c_str());
        in.sender = sender;
        in.cabinetPath = shown;
    } else {
        // An offline file: "\recipient\name".
        const std::string name = cab::LastComponent(shown);
        PathError why = PathError::None;
        // An offline name must have exactly two components: its parent must be a backslash plus
        // the first component, and the folder must accept the path, filling why when it does not.
        // "\t2\a.txt" passes, while "\t2\x\a.txt" has the parent "\t2\x" and is refused.
        if (first.empty() || cab::ParentOf(shown) != "\\" + first || !folder_.check("\\" + first + "\\" + name, &why)) {
            log("Refused offline file [" + shown + "] from [" + sender + "]: " + PathErrorText(why));
            QLFILE_RefuseFile(in_, offered.fileId, sender.c_str());
            return;
        }
        // The stored copy is named by the file id in the offline directory, not by the name the
        // sender gave.
        const fs::path local = options_.offlineDir / (id + ".file");
        std::snprintf(accept.localPath, sizeof accept.localPath, "%s", local.c_str());
        in.offline = true;
        in.file = OfflineFile{0, sender, first, name, local.string()};
        // The row before the transfer: it is marked received once the file is in place.
        std::lock_guard l(dbLock_);
        in.file.id = db_.expectOffline(in.file);
    }
    // The entry is recorded before accepting, so completion or failure can find it by id.
    incoming_[id] = in;
    QLFILE_AcceptFile(in_, &accept);
    log("Accepted [" + shown + "] from [" + sender + "]");
}

void StorageTerminal::onReceived(const std::string& id) {
    FileRecord* r = nullptr;
    std::string sender;
    bool memory = false;
    std::vector<std::uint8_t> data;
    // The record is read only while it is locked; the memory bytes are copied out before unlocking
    // and clearing. When the lock fails, sender stays empty and memory false.
    if (QLFILE_GetAndLockFileInfo(in_, id.c_str(), &r) == 0) {
        sender = textOf(r->sender);
        memory = r->memoryFile == 1;
        if (memory && r->memory) data.assign(r->memory, r->memory + r->fileSize);
        QLFILE_UnlockFileInfo(in_, r);
    }
    QLFILE_ClearFile(in_, id.c_str());
    // A memory file is a cabinet request and is answered without looking at incoming_.
    if (memory) {
        answer(sender, data.data(), data.size());
        return;
    }
    auto it = incoming_.find(id);
    if (it == incoming_.end()) return;
    Incoming in = it->second;
    incoming_.erase(it);
    if (!in.offline) {
        sendReply(in.sender, handler_.uploadStored(in.cabinetPath));
        log("Stored [" + in.cabinetPath + "]");
        return;
    }
    {
        std::lock_guard l(dbLock_);
        // A row is marked received only now, after the library reported the file complete.
        db_.offlineReceived(in.file.id);
    }
    log("Offline file [" + in.file.name + "] from [" + in.file.sender + "] kept for [" + in.file.recipient + "]");
    std::printf("offline kept %s\n", id.c_str());
    // The recipient is queued at once; if it is not reachable, the delivery thread logs that and
    // the file waits for a later login notice.
    queueDelivery(in.file.recipient);
}

void StorageTerminal::onReceivingFailed(const std::string& id) {
    auto it = incoming_.find(id);
    // A failed offline file loses its row; a failed upload loses only its entry.
    if (it != incoming_.end() && it->second.offline) {
        std::lock_guard l(dbLock_);
        db_.removeOffline(it->second.file.id);
    }
    if (it != incoming_.end()) incoming_.erase(it);
    QLFILE_ClearFile(in_, id.c_str());
}

void StorageTerminal::onSendingEnded(const std::string& id, int type) {
    std::int64_t row = 0;
    {
        std::lock_guard l(deliveryLock_);
        auto it = deliveries_.find(id);
        if (it != deliveries_.end()) {
            row = it->second;
            deliveries_.erase(it);
        }
    }
    // Only completed or refused deliveries remove the row and the stored copy. After a stop, abort
    // or failure both remain, so the file is offered again when its recipient is queued next.
    if (row && (type == QLFILE_EVENT_COMPLETED || type == QLFILE_EVENT_REFUSED)) {
        std::string path;
        {
            std::lock_guard l(dbLock_);
            path = db_.removeOffline(row);
        }
        // The stored copy goes with its row.
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
        log("Offline file " + std::to_string(row) + (type == QLFILE_EVENT_COMPLETED ? " delivered" : " refused"));
    }
    // Replies are named by their content: when an identical reply went out after this one ended,
    // the id is already the new transfer's, which must stay.
    if (transferOver(id)) QLFILE_ClearFile(in_, id.c_str());
}

bool StorageTerminal::transferOver(const std::string& id) {
    FileRecord* r = nullptr;
    bool over = true;
    if (QLFILE_GetAndLockFileInfo(in_, id.c_str(), &r) == 0) {
        // Any state other than offered or transferring counts as ended, and an id the library does
        // not know counts as ended too.
        over = r->state != QLFILE_STATE_OFFERED && r->state != QLFILE_STATE_TRANSFERRING;
        QLFILE_UnlockFileInfo(in_, r);
    }
    return over;
}

// ---- requests --------------------------------------------------------------------------------------

void StorageTerminal::answer(const std::string& requester, const std::uint8_t* data, std::size_t size) {
    // An empty requester comes from a memory file whose record could not be read, and it gets no
    // answer.
    if (requester.empty()) return;
    Outcome o;
    {
        std::lock_guard l(dbLock_);
        // The handler runs under dbLock_ because it reads and changes the database that the
        // delivery thread also uses.
        o = handler_.handle(requester, data, size);
    }
    if (!o.reply.empty()) sendReply(requester, o.reply);
    if (o.offer) offerDownload(requester, *o.offer, o.offerName);
    if (o.sharesChanged) sendShares();
}

void StorageTerminal::sendReply(const std::string& to, const Bytes& block) {
    char id[33] = {};
    // At most two rounds. A -5 result whose transfer is still running stops here, because the
    // identical reply will arrive; an ended one is cleared and sent again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int rt = QLFILE_RequestSendMemFile(in_, block.data(), static_cast<std::int32_t>(block.size()), to.c_str(), id);
        // On -3 the code connects to the terminal and retries the send once within the same round.
        if (rt == -3 && NVX_UDP_ConnectTerminal(in_, to.c_str()) == 0)
            rt = QLFILE_RequestSendMemFile(in_, block.data(), static_cast<std::int32_t>(block.size()), to.c_str(), id);
        if (rt != -5) {
            if (rt != 0) log("Reply to [" + to + "] not sent: " + std::to_string(rt));
            return;
        }
        // The identical reply is still in the table: in flight (it will arrive), or over and not yet
        // cleared (clear it and send anew).
        const std::string sameId = id;
        if (!transferOver(sameId)) return;
        QLFILE_ClearFile(in_, sameId.c_str());
    }
}

void StorageTerminal::offerDownload(const std::string& to, const fs::path& file, const std::string& name) {
    char id[33] = {};
    int rt = QLFILE_RequestSendFile(in_, file.c_str(), name.c_str(), to.c_str(), 0, id);
    // On -5 the old transfer is cleared without checking whether it has ended, and the offer is
    // made once more.
    if (rt == -5) {
        QLFILE_ClearFile(in_, id);
        rt = QLFILE_RequestSendFile(in_, file.c_str(), name.c_str(), to.c_str(), 0, id);
    }
    if (rt != 0) log("Download of [" + file.string() + "] to [" + to + "] not offered: " + std::to_string(rt));
}

// ---- notices from the service host and offline delivery ----------------------------------------------

bool StorageTerminal::takeData() {
    std::vector<std::uint8_t> buffer(65536);
    std::int32_t length = static_cast<std::int32_t>(buffer.size());
    if (NVX_UDP_GetData(in_, buffer.data(), &length) != 0) return false;
    // A packet shorter than its head is skipped, but it still counts as taken so the loop keeps
    // reading.
    if (static_cast<std::size_t>(length) < sizeof(DataPacket)) return true;
    DataPacket head;
    std::memcpy(&head, buffer.data(), sizeof head);
    // Only the service host's link carries data without a sender name.
    if (head.dataType != cab::kStorageDataType || head.sender[0] != 0 || head.namesLength < 0 || head.dataLength < 0 ||
        sizeof head + std::size_t(head.namesLength) + std::size_t(head.dataLength) != static_cast<std::size_t>(length))
        return true;
    // The names section is skipped; the sum check above keeps the offset and length inside the
    // bytes received.
    auto notice = cab::ParseNotice(buffer.data() + sizeof head + head.namesLength, static_cast<std::size_t>(head.dataLength));
    if (!notice || notice->kind != cab::NOTICE_LOGGED_IN) return true;
    for (const auto& name : notice->names)
        if (!name.empty() && name != options_.name) queueDelivery(name);
    return true;
}

void StorageTerminal::queueDelivery(const std::string& recipient) {
    {
        std::lock_guard l(deliveryLock_);
        // A recipient already waiting in the queue is not added twice.
        if (std::find(recipients_.begin(), recipients_.end(), recipient) == recipients_.end())
            recipients_.push_back(recipient);
    }
    deliveryReady_.notify_one();
}

void StorageTerminal::deliverLoop() {
    for (;;) {
        std::string recipient;
        {
            std::unique_lock l(deliveryLock_);
            // The wait rechecks its condition after every wakeup, and stop wins over recipients
            // still queued.
            deliveryReady_.wait(l, [&] { return stopDelivery_ || !recipients_.empty(); });
            if (stopDelivery_) return;
            recipient = recipients_.front();
            recipients_.pop_front();
        }
        std::vector<OfflineFile> files;
        {
            std::lock_guard l(dbLock_);
            files = db_.offlineFor(recipient);
        }
        if (files.empty()) continue;
        // Connecting waits up to 20 seconds; that is why delivery has a thread of its own.
        if (NVX_UDP_ConnectTerminal(in_, recipient.c_str()) != 0) {
            log("Offline files for [" + recipient + "] wait: not reachable");
            continue;
        }
        for (const auto& f : files) {
            {
                std::lock_guard l(deliveryLock_);
                bool inFlight = false;
                // A file whose row is already in deliveries_ is being offered and is skipped until
                // that transfer ends.
                for (const auto& [id, row] : deliveries_) inFlight |= row == f.id;
                if (inFlight) continue;
            }
            char id[33] = {};
            const std::string shown = "\\" + f.sender + "\\" + f.name;
            // The recipient sees the file as "\sender\name", so it can tell who left it.
            int rt = QLFILE_RequestSendFile(in_, f.path.c_str(), shown.c_str(), recipient.c_str(), 0, id);
            if (rt == -5) {
                QLFILE_ClearFile(in_, id);
                rt = QLFILE_RequestSendFile(in_, f.path.c_str(), shown.c_str(), recipient.c_str(), 0, id);
            }
            if (rt != 0) {
                log("Offline file [" + f.name + "] for [" + recipient + "] not offered: " + std::to_string(rt));
                continue;
            }
            std::lock_guard l(deliveryLock_);
            // The id is recorded so that onSendingEnded can find the row when this transfer ends.
            deliveries_[idOf(id)] = f.id;
        }
    }
}

}  // namespace quorlan::storage
