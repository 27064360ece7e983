/*
 * Carries each file and picture transfer of the chat windows from offer to end. An offer goes out
 * through the server. The receiver's accept opens a partial file in the cache (block map first,
 * data after it) and answers, and the answer starts a sender thread that reads, hashes and sends
 * blocks under a send window while acknowledgements mark blocks in the shared TransferBlocks. The
 * receiving side writes arriving blocks and their map bytes, acknowledges them, and on completion
 * sends a done notice. Outcomes arrive as posted events, after which complete or endShown update
 * the offer box and free the transfer; mutex_ guards the list, and each transfer's blocks lock
 * guards its map and descriptor.
 */
#include "client/conversations/file_transfers.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <sstream>

#include "client/contacts/profile_photo.h"
#include "client/conversations/message_html.h"
#include "platform/send_window.h"
#include "protocol/md5_many.h"
#include "protocol/command_catalogue.h"
#include "protocol/record_codec.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kColour = "#545454";
constexpr std::string_view kPreparingReceive = "准备接受文件...";
constexpr std::string_view kPreparingSend = "准备发送文件...";
constexpr std::string_view kResumeQuestion = "此文件在上次传输时被中断，是否使用断点续传方式接收？";
constexpr std::string_view kSendingResumeMap = "准备接收文件（正在发送断点续传信息）...";
constexpr std::string_view kCompleted = "已完成";
constexpr std::string_view kOwnCancelled = "您已取消发送此文件";
constexpr std::string_view kPeerCancelled = "对方已取消发送此文件";
constexpr std::string_view kOwnDeclined = "您已拒绝接受此文件";
constexpr std::string_view kPeerDeclined = "对方拒绝接受此文件";
constexpr std::string_view kOwnInterrupted = "您中断了此文件的传输";
constexpr std::string_view kPeerInterrupted = "对方中断了此文件的传输";
constexpr std::string_view kFailedText = "传输过程中发生错误";
constexpr std::string_view kCancelledAction = "<font color=\"#990000\">已取消</font>";
constexpr std::string_view kDeclinedAction = "<font color=\"#990000\">已拒绝</font>";
constexpr std::string_view kWasDeclinedAction = "<font color=\"#990000\">已被拒绝</font>";
constexpr std::string_view kInterruptedAction = "<font color=\"#990000\">已中断</font>";
constexpr std::string_view kStoppedAction = "<font color=\"#990000\">已停止</font>";

// Tick-clock milliseconds: progress is posted at most once a second, and an unanswered block goes
// again after at most 10 s. A sender with no newly held block for 120 s fails. The watchdog fails
// a transfer idle for 100 s and asks for a relay after 20 s.
constexpr std::uint32_t kProgressIntervalMs = 1000;
constexpr std::uint32_t kResendAfterMs = 10000;
constexpr std::uint32_t kNoProgressFailMs = 120000;
constexpr std::uint32_t kIdleFailMs = 100000;
constexpr std::uint32_t kIdleRelayMs = 20000;
// How many blocks the sender may run past `held`, the block after the highest one the receiver
// holds.
constexpr std::size_t kBlocksAhead = 100;
// The most blocks in flight: the 100 ahead of the highest held block and resends below it.
constexpr std::uint32_t kWindowLimit = 256;
// Blocks hashed side by side (as many as the digest's vector lanes).
constexpr std::uint32_t kSendBatch = 8;
// Each side keeps a byte of block map per 1280 bytes in memory; an offer claiming more than this
// would have the receiver allocate it before anyone accepted anything.
constexpr std::int64_t kMaxFileSize = std::int64_t{100} << 30;
constexpr std::string_view kFileTooLarge = "文件太大，不能发送（最大 100 GB）。";
constexpr std::string_view kPictureTooLarge = "图片太大，不能发送（最大 32 MB）。";

// The steady clock's raw count, used as each data record's counter. Its unit is the clock's own.
std::uint64_t counterNow() {
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Loops over short writes from a fixed offset. A 0 or error return gives false, leaving whatever
// was already written in place.
bool writeAll(int fd, const void* data, std::size_t n, off_t at) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, at);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

// A read returning 0, the end of the file before n bytes, counts as failure. So reading past the
// end of a short partial file fails instead of yielding zeros.
bool readAll(int fd, void* data, std::size_t n, off_t at) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, at);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        at += r;
    }
    return true;
}

// Writes the buffers back to back from `at`.
bool writeRun(int fd, std::vector<iovec>& buffers, off_t at) {
    std::size_t first = 0;
    while (first < buffers.size()) {
        // pwritev takes at most IOV_MAX buffers per call, so a long run goes in slices.
        const int count = static_cast<int>(std::min<std::size_t>(buffers.size() - first, IOV_MAX));
        ssize_t w = ::pwritev(fd, buffers.data() + first, count, at);
        if (w <= 0) return false;
        at += w;
        // Past the buffers written whole; a partly written one goes on from where it stopped.
        while (first < buffers.size() && static_cast<std::size_t>(w) >= buffers[first].iov_len)
            w -= static_cast<ssize_t>(buffers[first++].iov_len);
        if (w > 0) {
            // Example with two 1280-byte buffers and w = 1500: the first is passed (w drops to
            // 220), and the second's start moves on 220 bytes while its length drops to 1060. The
            // caller's vector is changed in place.
            buffers[first].iov_base = static_cast<std::uint8_t*>(buffers[first].iov_base) + w;
            buffers[first].iov_len -= static_cast<std::size_t>(w);
        }
    }
    return true;
}

// Marks `count` blocks from `first` held in a partial file's map.
void writeOnes(int fd, std::size_t first, std::size_t count) {
    // Writes in pieces of up to 256 '1' bytes. Map byte i sits at file offset i, so `first` is
    // both the block index and the offset.
    static const std::string ones(256, '1');
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(count - done, ones.size());
        writeAll(fd, ones.data(), n, static_cast<off_t>(first + done));
        done += n;
    }
}

// The first three characters of a number's decimal form, without a trailing point.
std::string threeChars(double v) {
    // Example: 1234.5 prints "1234.5" and gives "123", 2.5 gives "2.5", and 10.7 gives "10." with
    // the point then dropped, leaving "10".
    std::ostringstream s;
    s << v;
    std::string t = s.str().substr(0, 3);
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

// Encodes a record behind its command code, giving the bytes the send functions take.
template <class R>
std::vector<std::uint8_t> payload(std::uint8_t code, const R& r) {
    return EncodePayload(code, r);
}

// A received picture is kept only when it is a JPEG whose declared size the decoder accepts; an
// empty one (a selection of no pixels) has nothing to decode.
bool pictureReadable(const FileTransfer& t) {
    if (t.size == 0) return true;
    // The lock keeps free from closing the descriptor while the whole picture is read into memory.
    // Its size was bounded by the picture limit in onOffer.
    std::lock_guard lock(t.blocks->lock);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(t.size));
    return t.fd >= 0 && readAll(t.fd, bytes.data(), bytes.size(), 0) && JpegSize(bytes).has_value();
}

}  // namespace

// Called about once a second (postProgress throttles), so the bytes since the last call stand for
// the rate per second, and the caller's counter is updated in place. Example: 5,000,000 done after
// 3,500,000 at the last display gives a rate of 1,500,000, shown as "1.5M".
std::string ProgressText(std::int64_t size, std::uint64_t done, std::int64_t lastEndOffset,
                         std::int64_t& bytesAtLastDisplay) {
    const auto doneBytes = static_cast<std::int64_t>(done);
    const std::int64_t rate = doneBytes - bytesAtLastDisplay;
    bytesAtLastDisplay = doneBytes;
    std::string rateText;
    if (rate > 1000000) rateText = threeChars(static_cast<double>(rate) / 1000000.0) + "M/秒";
    else if (rate <= 1000) rateText = threeChars(static_cast<double>(rate)) + "字节/秒";
    else rateText = threeChars(static_cast<double>(rate) / 1000.0) + "K/秒";
    const std::int64_t rest = std::max<std::int64_t>(size - doneBytes, 0);
    // The unit of the rest follows how close lastEndOffset is to the end, and that of the done
    // count how close it is to the start. Within 1000 bytes the exact byte count is shown, else
    // whole K.
    const std::string restText =
        size - lastEndOffset <= 1000 ? std::to_string(rest) + " 字节" : std::to_string(rest / 1024) + " K";
    const std::string doneText =
        lastEndOffset <= 1000 ? std::to_string(doneBytes) + " 字节" : std::to_string(doneBytes / 1024) + " K";
    return "已传输 " + doneText + "，剩余 " + restText + "，速度 " + rateText;
}

// On the sending side fileName is the full path, on the receiving side the offered name, so this
// gives the bare name either way.
std::string FileTransfer::shortName() const { return fs::path(fileName).filename().string(); }

// Counts every done block as 1280 bytes and caps at the size, so a held short last block still
// gives exactly the size.
std::uint64_t FileTransfer::doneBytes() const {
    std::lock_guard lock(blocks->lock);
    return std::min<std::uint64_t>(blocks->doneBlocks * FILE_BLOCK_SIZE, static_cast<std::uint64_t>(size));
}

FileTransfers::FileTransfers(Env env, Observer observer) : env_(std::move(env)), observer_(std::move(observer)) {}

// Each transfer is flagged under its lock and its sender woken before the join, so a thread
// waiting on `changed` returns. Unlike endShown, nothing is drawn and no peer is told.
FileTransfers::~FileTransfers() {
    for (auto& t : list()) {
        {
            std::lock_guard lock(t->blocks->lock);
            t->stopRequested = true;
        }
        t->blocks->changed.notify_all();
        if (t->senderThread.joinable()) t->senderThread.join();
        if (t->fd >= 0) ::close(t->fd);
        if (env_.registry) env_.registry->remove(t->transferId);
    }
}

// Returns a copy, so callers can walk it and free entries without holding mutex_.
std::vector<std::shared_ptr<FileTransfer>> FileTransfers::list() const {
    std::lock_guard lock(mutex_);
    return list_;
}

std::shared_ptr<FileTransfer> FileTransfers::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& t : list_)
        if (SameTransferId(t->transferId, id)) return t;
    return nullptr;
}

// Searches newest first. Direction 0 is sending and 1 receiving, as offer and onOffer set them.
std::shared_ptr<FileTransfer> FileTransfers::newestOpen(int direction) const {
    std::lock_guard lock(mutex_);
    for (auto it = list_.rbegin(); it != list_.rend(); ++it)
        if ((*it)->direction == direction && !(*it)->started && !(*it)->ended) return *it;
    return nullptr;
}

void FileTransfers::add(const std::shared_ptr<FileTransfer>& t) {
    {
        std::lock_guard lock(mutex_);
        list_.push_back(t);
    }
    if (env_.registry) env_.registry->add(t->transferId, t->blocks);
}

// Order matters. First mark ended and stopped and wake the sender, then join it unless free runs
// on that thread, then take the transfer off the list so find no longer returns it. Last, under
// the blocks lock, flag the blocks stopped and close the descriptor, which storeBlocks checks
// before writing.
void FileTransfers::free(const std::shared_ptr<FileTransfer>& t) {
    {
        std::lock_guard lock(t->blocks->lock);
        t->ended = true;
        t->stopRequested = true;
    }
    t->blocks->changed.notify_all();
    if (t->senderThread.joinable() && t->senderThread.get_id() != std::this_thread::get_id()) t->senderThread.join();
    {
        std::lock_guard lock(mutex_);
        std::erase(list_, t);
    }
    if (env_.registry) env_.registry->remove(t->transferId);
    std::lock_guard lock(t->blocks->lock);
    t->blocks->stopped = true;
    if (t->fd >= 0) ::close(t->fd);
    t->fd = -1;
}

int FileTransfers::countTasks(const ChatWindow& window) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& t : list_)
        if (t->window == &window && !t->ended) ++n;
    return n;
}

// Started transfers are interrupted. Unstarted ones are cancelled when sending and declined when
// receiving, so the peer hears of the end.
void FileTransfers::endTasks(ChatWindow& window) {
    for (const auto& t : list()) {
        if (t->window != &window) continue;
        if (t->started) interrupt(t->transferId);
        else if (t->sending()) cancel(t->transferId);
        else decline(t->transferId);
        // The window pointer is cleared so later view helpers skip the closing window.
        t->window = nullptr;
        free(t);
    }
}

// Drops every transfer without telling the peers or drawing anything.
void FileTransfers::endAll() {
    for (const auto& t : list()) {
        t->window = nullptr;
        free(t);
    }
}

// ---- view updates ----

void FileTransfers::setPercent(FileTransfer& t, std::string_view text) {
    // This and the view helpers below do nothing without a window or for a picture, whose box has
    // no progress or action elements.
    if (t.window && !t.picture) t.window->document().setInnerHtml("Percent_" + t.transferId, text);
}

void FileTransfers::setAction(FileTransfer& t, std::string_view html) {
    if (t.window && !t.picture) t.window->document().setInnerHtml("Action" + t.transferId, html);
}

void FileTransfers::fileClose(FileTransfer& t) {
    if (t.window && !t.picture)
        t.window->document().setAttribute("Image_" + t.transferId, "src", env_.programFolder + "/Images/FileClose.gif");
}

void FileTransfers::appendLine(FileTransfer& t, const std::string& html) {
    if (t.window && !t.picture) t.window->appendHtml(html);
}

void FileTransfers::sendAnswer(const FileTransfer& t, bool accepted) {
    FileAnswer a;
    a.senderId = t.senderId;
    a.accepted = accepted;
    a.transferId = t.transferId;
    // Only an acceptance carries this side's endpoints, fetched for the sender. The answer itself
    // goes through the server.
    if (accepted && env_.ownEndpoints) std::tie(a.receiverLocal, a.receiverPublic) = env_.ownEndpoints(t.senderId);
    env_.sendOnServer(payload(CMD_FILE_ANSWER, a));
}

void FileTransfers::sendCancel(const FileTransfer& t) {
    env_.sendOnServer(payload(CMD_FILE_CANCEL, FileCancel{t.receiverId, t.transferId}));
}

void FileTransfers::sendInterrupt(const FileTransfer& t) {
    // Addressed to the peer and signed with this side's id. onInterrupt on the other side checks
    // that id against its own peer.
    const std::int32_t own = t.sending() ? t.senderId : t.receiverId;
    env_.sendOnServer(payload(CMD_FILE_INTERRUPT, FileNotice{t.peerId(), own, t.transferId}));
}

// ---- offering and answering ----

FileTransfers::Running FileTransfers::runningTo(std::int32_t senderId, std::int32_t receiverId) const {
    // Counts the unended transfers from sender to receiver, files and pictures apart.
    std::lock_guard lock(mutex_);
    Running running;
    for (const auto& t : list_)
        if (t->senderId == senderId && t->receiverId == receiverId && !t->ended) ++(t->picture ? running.pictures : running.files);
    return running;
}

// Returns the new transfer id. It returns none when the peer is unknown or is this user, a
// transfer to the peer is already listed, the file cannot be opened or is not regular, it is over
// the limit, or the server send fails. Only the first and last cases show no message.
std::optional<std::string> FileTransfers::offer(ChatWindow& window, const std::string& path, std::int32_t peer,
                                                bool picture) {
    const std::int32_t own = env_.contacts.ownId();
    auto peerInfo = env_.contacts.find(peer);
    if (!peerInfo || peer == own) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        // One transfer at a time per sender and receiver: any listed transfer from this user to
        // the peer refuses a new offer.
        for (const auto& t : list_)
            if (t->senderId == own && t->receiverId == peer) {
                env_.ui.messageBox(std::string(kTransferHintCaption), std::string(kTransferRunningRefused),
                                   platform::Buttons::Ok, platform::Icon::Information);
                return std::nullopt;
            }
    }
    // The descriptor stays open for the transfer's life, and the sender thread reads from it. The
    // size comes from fstat on it, so the offered size matches the file opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string error = fd < 0 ? std::strerror(errno) : "不是普通文件";
        if (fd >= 0) ::close(fd);
        env_.ui.messageBox(std::string(kTransferErrorCaption), path + "\n" + error, platform::Buttons::Ok,
                           platform::Icon::Error);
        return std::nullopt;
    }
    if (st.st_size > (picture ? kMaxPictureSize : kMaxFileSize)) {
        ::close(fd);
        env_.ui.messageBox(std::string(kTransferHintCaption), std::string(picture ? kPictureTooLarge : kFileTooLarge),
                           platform::Buttons::Ok, platform::Icon::Information);
        return std::nullopt;
    }
    auto t = std::make_shared<FileTransfer>();
    t->direction = 0;
    t->senderId = own;
    t->senderName = env_.contacts.ownName();
    t->receiverId = peer;
    t->receiverName = peerInfo->name;
    t->fileName = path;
    t->size = st.st_size;
    t->picture = picture;
    // The key hashes the bare name and size, the same inputs the receiver hashes to check it.
    t->fileKey = MakeFileKey(t->shortName(), t->size);
    t->transferId = MakeTransferId(own, peer, t->fileKey, env_.clock.tickMs());
    t->window = &window;
    t->fd = fd;
    t->blocks = std::make_shared<TransferBlocks>();
    // One '0' per block; an empty file gets an empty map.
    t->blocks->blockMap.assign(BlockCount(t->size), '0');

    FileOffer o;
    o.receiverId = peer;
    o.senderId = own;
    o.fileKey = t->fileKey;
    o.transferId = t->transferId;
    o.fileName = t->shortName();
    o.size = t->size;
    o.picture = picture;
    o.participants = window.participants();
    if (env_.ownEndpoints) std::tie(o.senderLocal, o.senderPublic) = env_.ownEndpoints(peer);
    // The transfer is listed only after the offer went out, so a failed send leaves only the
    // descriptor to close.
    if (!env_.sendOnServer(payload(CMD_FILE_OFFER, o))) {
        ::close(fd);
        return std::nullopt;
    }
    add(t);
    if (picture)
        window.appendHtml(PictureBoxHtml(t->transferId, t->senderName, FormatSendTime(env_.clock.oleNow()), path,
                                         env_.programFolder));
    else
        window.appendHtml(OfferBoxHtml({false, t->transferId, env_.programFolder, t->receiverName, t->shortName(), t->size}));
    if (observer_.offered) observer_.offered(*t);
    return t->transferId;
}

// Checks run in order: decode, picture rules, addressee, sender and window, one transfer per pair,
// then size and key. Only the running-transfer case tells the user.
void FileTransfers::onOffer(std::span<const std::uint8_t> data) {
    auto o = DecodeData<FileOffer>(data);
    if (!o) return;
    // A picture is accepted without asking: only a JPEG name of a bounded size is taken.
    if (o->picture && (!PictureName(o->fileName) || o->size > kMaxPictureSize)) return;
    const std::int32_t own = env_.contacts.ownId();
    if (o->receiverId != own) return;
    auto sender = env_.contacts.find(o->senderId);
    ChatWindow* window = env_.windows.FindOrCreateChatWindow(o->participants, true);
    if (!sender || !window) return;
    {
        std::lock_guard lock(mutex_);
        for (const auto& t : list_)
            if (t->senderId == o->senderId && t->receiverId == own) {
                env_.ui.messageBox(std::string(kTransferHintCaption), std::string(kTransferRunningRefused),
                                   platform::Buttons::Ok, platform::Icon::Information);
                return;
            }
    }
    // The key must be the MD5 of the offered name and size, which ties the cache file name to what
    // is offered. A negative size or one over the limit is dropped.
    if (o->size < 0 || o->size > kMaxFileSize || MakeFileKey(o->fileName, o->size) != o->fileKey) return;
    auto t = std::make_shared<FileTransfer>();
    t->direction = 1;
    t->senderId = o->senderId;
    t->senderName = sender->name;
    t->receiverId = own;
    t->receiverName = env_.contacts.ownName();
    t->fileName = o->fileName;
    t->size = o->size;
    t->fileKey = o->fileKey;
    t->transferId = o->transferId;
    t->picture = o->picture;
    t->window = window;
    t->blocks = std::make_shared<TransferBlocks>();
    // One byte per block is allocated here, before the user answers, which the size limit bounds.
    t->blocks->blockMap.assign(BlockCount(t->size), '0');
    add(t);
    if (t->picture)
        window->appendHtml(PictureBoxHtml(t->transferId, t->senderName, FormatSendTime(env_.clock.oleNow()),
                                          env_.programFolder + "/Images/progress.gif", env_.programFolder));
    else
        window->appendHtml(OfferBoxHtml({true, t->transferId, env_.programFolder, t->senderName, t->fileName, t->size}));
    // The window is queued for attention only when it is not already alerted.
    if (!window->alerted) env_.alerts.queueWindow(*window);
    if (observer_.offered) observer_.offered(*t);
    // Pictures are accepted at once, with no dialog.
    if (t->picture) offerPicture(t);
}

void FileTransfers::offerPicture(const std::shared_ptr<FileTransfer>& t) {
    // Received pictures are kept under the sender's folder of Screens, named "R" + the offered name.
    const fs::path screens =
        env_.screensFolder.empty() ? fs::path(env_.programFolder) / "Screens" : fs::path(env_.screensFolder);
    const fs::path folder = screens / std::to_string(t->senderId);
    std::error_code ec;
    // A failure here is ignored; assemble creates the target's folder again before writing.
    fs::create_directories(folder, ec);
    accept(t->transferId, (folder / ("R" + t->fileName)).string());
}

// All three ticks restart at now, so the watchdog and progress timing count from the start, not
// from the offer. The action link becomes the interrupt link.
void FileTransfers::start(FileTransfer& t) {
    t.started = true;
    const std::uint32_t now = env_.clock.tickMs();
    t.startTick = now;
    t.lastActivityTick = now;
    t.lastProgressTick = now;
    t.elapsed = 0;
    setPercent(t, t.sending() ? kPreparingSend : kPreparingReceive);
    setAction(t, "<a href=\"TFStop_" + t.transferId + "\" title=\"中断传输文件\" >中断</a> ");
}

// Receiving side only, and only before the start. A given `target` (pictures) skips the save
// dialog. A third started transfer between the same two users is refused.
bool FileTransfers::accept(const std::string& id, std::optional<std::string> target) {
    auto t = find(id);
    if (!t || t->sending() || t->started || t->ended) return false;
    {
        std::lock_guard lock(mutex_);
        int running = 0;
        for (const auto& o : list_)
            if (o->senderId == t->senderId && o->receiverId == t->receiverId && o->started) ++running;
        if (running >= 2) {
            env_.ui.messageBox(std::string(kTransferHintCaption), std::string(kTooManyStartedRefused),
                               platform::Buttons::Ok, platform::Icon::Information);
            return false;
        }
    }
    auto name = SafeReceiveName(t->fileName);
    if (!name) {
        env_.ui.messageBox(std::string(kTransferErrorCaption), "文件名无效：" + t->fileName, platform::Buttons::Ok,
                           platform::Icon::Error);
        return false;
    }
    // The dialog proposes the safe bare name. Cancelling, or an empty path, returns false and
    // leaves the offer waiting.
    if (!target) target = env_.ui.chooseSaveFile("保存文件", *name);
    if (!target || target->empty()) return false;
    t->targetPath = *target;

    // The partial file lives in the cache folder under the file's key until the data is complete.
    std::error_code ec;
    const fs::path cache =
        env_.cacheFolder.empty() ? fs::path(env_.programFolder) / "Cache" : fs::path(env_.cacheFolder);
    fs::create_directories(cache, ec);
    // The partial file is named by the key alone, so a later offer of the same name and size finds
    // it.
    t->partialPath = (cache / t->fileKey).string();
    const std::size_t count = t->blocks->blockMap.size();
    // A partial file of the same name and size from an interrupted transfer: its block map says
    // which blocks are held, and the sender is told so that it sends only the others.
    const auto existing = fs::file_size(t->partialPath, ec);
    // A picture's partial file holds its data alone, with no block map to resume from: it starts anew.
    const bool resume = !t->picture && !ec && count > 0 && existing >= count &&
                        env_.ui.messageBox(std::string(kTransferHintCaption), std::string(kResumeQuestion),
                                           platform::Buttons::YesNo, platform::Icon::Question) == platform::Answer::Yes;
    // Without resume the file is truncated and a fresh all-'0' map is written at its start. With
    // resume the existing map is read back. Block i's data then lives at offset count + i * 1280.
    const int fd = ::open(t->partialPath.c_str(), O_RDWR | O_CREAT | (resume ? 0 : O_TRUNC) | O_CLOEXEC, 0600);
    std::string map(count, '0');
    // A picture writes no map, so its data starts at offset 0, matching mapSize in storeBlocks and
    // base in assemble.
    const bool ok = fd >= 0 && (t->picture || (resume ? readAll(fd, map.data(), count, 0) : writeAll(fd, map.data(), count, 0)));
    if (!ok) {
        const std::string error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        env_.ui.messageBox(std::string(kTransferErrorCaption), error, platform::Buttons::Ok, platform::Icon::Error);
        return false;
    }
    {
        std::lock_guard lock(t->blocks->lock);
        // Set under the lock because storeBlocks and free use and close it under the same lock.
        t->fd = fd;
    }
    if (resume) {
        setPercent(*t, kSendingResumeMap);
        t->bytesAtLastDisplay = 0;
        // The held map goes out in records of up to 400 states. Each held block is marked in
        // memory and added to bytesAtLastDisplay, so the first rate shown does not count resumed
        // bytes as transferred.
        for (std::size_t first = 0; first < count; first += FileBlockMapRecord::kMaxStates) {
            FileBlockMapRecord m{t->senderId, t->receiverId, t->transferId, static_cast<std::int64_t>(first),
                                 map.substr(first, FileBlockMapRecord::kMaxStates)};
            {
                std::lock_guard lock(t->blocks->lock);
                // Any byte other than '1' is sent as '0'. A block MarkBlock reports as already
                // marked is not counted again.
                for (std::size_t i = 0; i < m.states.size(); ++i)
                    if (m.states[i] == '1' && MarkBlock(*t->blocks, first + i)) t->bytesAtLastDisplay += FILE_BLOCK_SIZE;
                    else if (m.states[i] != '1') m.states[i] = '0';
            }
            // Sent straight to the peer before the answer goes out through the server.
            env_.sendToPeer(t->senderId, payload(CMD_FILE_BLOCK_MAP, m), false);
        }
    }
    start(*t);
    sendAnswer(*t, true);
    // An empty file, or one held whole already, has nothing to wait for.
    bool whole = false;
    {
        std::lock_guard lock(t->blocks->lock);
        whole = t->blocks->doneBlocks >= count;
    }
    // No data will come for a file with no blocks or one held whole, so the receiver ends it here
    // and reports done.
    if (whole) {
        t->ended = true;
        env_.sendOnServer(payload(CMD_FILE_DONE, FileNotice{t->senderId, t->receiverId, t->transferId}));
        env_.events.postFileEvent(FILE_EVENT_FINISHED, t->transferId);
    }
    return true;
}

// A refusal ends the transfer whether or not it started. An acceptance starts an unstarted one and
// its sender thread.
void FileTransfers::onAnswer(std::span<const std::uint8_t> data) {
    auto a = DecodeData<FileAnswer>(data);
    if (!a) return;
    auto t = find(a->transferId);
    if (!t || !t->sending() || t->ended) return;
    // A refusal also ends a running transfer whose receiver failed.
    if (!a->accepted) {
        endShown(t, Outcome::Declined, true);
        return;
    }
    if (t->started) return;
    start(*t);
    // No thread for an empty file: the receiver's done notice completes it.
    if (t->blocks->blockMap.empty()) return;  // the receiver reports an empty file done at once
    t->senderThread = std::thread([this, t] { sendLoop(t); });
}

bool FileTransfers::decline(const std::string& id) {
    auto t = find(id);
    // Only an unstarted received offer can be declined; the sender learns of it through the
    // refusal answer.
    if (!t || t->sending() || t->started || t->ended) return false;
    sendAnswer(*t, false);
    endShown(t, Outcome::Declined, false);
    return true;
}

bool FileTransfers::cancel(const std::string& id) {
    auto t = find(id);
    if (!t || !t->sending() || t->ended) return false;
    // A started send cannot be cancelled, only interrupted.
    if (t->started) return interrupt(id);
    sendCancel(*t);
    endShown(t, Outcome::Cancelled, false);
    return true;
}

bool FileTransfers::interrupt(const std::string& id) {
    auto t = find(id);
    if (!t || t->ended) return false;
    // An unstarted transfer falls back to cancel or decline by direction, so the view's stop link
    // always lands somewhere valid.
    if (!t->started) return t->sending() ? cancel(id) : decline(id);
    sendInterrupt(*t);
    endShown(t, Outcome::Interrupted, false);
    return true;
}

void FileTransfers::onCancel(std::span<const std::uint8_t> data) {
    auto c = DecodeData<FileCancel>(data);
    if (!c) return;
    auto t = find(c->transferId);
    // Only the receiving side acts on a cancel.
    if (!t || t->sending() || t->ended) return;
    endShown(t, Outcome::Cancelled, true);
}

void FileTransfers::onInterrupt(std::span<const std::uint8_t> data) {
    auto n = DecodeData<FileNotice>(data);
    if (!n) return;
    auto t = find(n->transferId);
    // A notice from anyone but the transfer's peer is ignored. Before the start, an interrupt
    // reads as a refusal on the sending side and as a cancel on the receiving side.
    if (!t || t->ended || n->fromId != t->peerId()) return;
    endShown(t, t->started ? Outcome::Interrupted : (t->sending() ? Outcome::Declined : Outcome::Cancelled), true);
}

void FileTransfers::onDone(std::span<const std::uint8_t> data) {
    auto n = DecodeData<FileNotice>(data);
    if (!n) return;
    auto t = find(n->transferId);
    // Only the receiver may report done, and only the sending side acts on it.
    if (!t || !t->sending() || t->ended || n->fromId != t->receiverId) return;
    complete(t);
}

// Started transfers with the gone user end as interrupted by the peer, unstarted ones as
// cancelled.
void FileTransfers::peerGone(std::int32_t userId) {
    for (const auto& t : list())
        if (t->peerId() == userId && !t->ended)
            endShown(t, t->started ? Outcome::Interrupted : Outcome::Cancelled, true);
}

// ---- data ----

void FileTransfers::sendLoop(const std::shared_ptr<FileTransfer>& t) {
    // The sender's own view of each block; the map (under the transfer's lock) says what the
    // receiver holds, and the acknowledgements it notes in `marked` move this view on.
    enum : std::uint8_t { kUnsent, kInFlight, kResent, kLost, kDone };
    // One sending of a block, kept in send order. `order` ties it to the block's latest sending,
    // so an entry superseded by a resend is dropped when it reaches the front.
    struct Flight {
        std::size_t index;
        std::uint32_t order;  // stale once the block went out again
        std::uint32_t sentMs;
    };
    TransferBlocks& b = *t->blocks;
    const std::size_t count = BlockCount(t->size);
    std::vector<std::uint8_t> state(count, kUnsent);
    std::vector<std::uint32_t> sentAt(count, 0), order(count, 0);
    std::deque<Flight> flights;  // oldest sending first
    std::deque<std::size_t> lost;
    std::size_t nextFresh = 0;
    std::size_t held = 0;  // one past the highest block the receiver holds
    // `counter` numbers every sending. highestAckedOrder is the largest number acknowledged so
    // far, against which older sendings are judged lost.
    std::uint32_t inFlight = 0, counter = 0, highestAckedOrder = 0;
    platform::SendWindow window;
    // The window is told of each sending, each acknowledgement with its round trip, and each loss.
    // It answers how many blocks may be in flight and the resend time-out.
    window.start(kWindowLimit, FILE_BLOCK_SIZE);
    std::size_t lastDone = 0;
    std::uint32_t lastChange = env_.clock.tickMs();
    std::vector<std::pair<std::size_t, std::uint32_t>> batch;  // blocks to send now, with their order
    std::vector<std::uint8_t> data;                            // the batch's blocks as read
    std::vector<std::span<const std::uint8_t>> blocks;
    std::vector<Digest> digests;
    std::vector<std::vector<std::uint8_t>> payloads;

    // Marks the transfer ended, so onDataMany and onAckMany ignore it, and posts the failure for
    // onOutcomeEvent to show.
    auto fail = [&] {
        t->ended = true;
        env_.events.postFileEvent(FILE_EVENT_FAILED, t->transferId);
    };
    // A lost block leaves the in-flight count and queues for resending. The window hears whether a
    // time-out or reordering found it.
    auto markLost = [&](const Flight& f, bool timedOut) {
        state[f.index] = kLost;
        --inFlight;
        lost.push_back(f.index);
        window.lost(f.order, counter, timedOut);
    };

    // Held for the whole loop, except while a batch is read and sent and while waiting.
    std::unique_lock lock(b.lock);
    b.trackMarks = true;
    b.marked.clear();
    // Blocks already held, from a resume block map, are never sent, and `held` starts past the
    // highest of them.
    for (std::size_t i = 0; i < count; ++i)
        if (b.blockMap[i] == '1') state[i] = kDone, held = i + 1;
    FileData d;
    d.receiverId = t->receiverId;
    d.transferId = t->transferId;
    while (!t->stopRequested && !t->ended) {
        const std::uint32_t now = env_.clock.tickMs();
        // A block acknowledged while in flight frees a window place. A late answer for a block
        // already counted lost only marks it done, and its queued resend is then skipped when
        // taken from `lost`.
        for (std::size_t i : b.marked) {
            if (state[i] == kInFlight || state[i] == kResent) {
                --inFlight;
                highestAckedOrder = std::max(highestAckedOrder, order[i]);
                // Only a block sent once tells the round trip: a resent one's answer may be to either copy.
                window.acknowledged(state[i] == kInFlight ? static_cast<std::int64_t>(now - sentAt[i]) : -1);
            }
            state[i] = kDone;
            held = std::max(held, i + 1);
        }
        b.marked.clear();
        if (b.revised) {
            // A block map took back blocks the receiver held: they go again.
            b.revised = false;
            for (std::size_t i = 0; i < count; ++i)
                if (b.blockMap[i] != '1' && state[i] == kDone) state[i] = kLost, lost.push_back(i);
        }
        // The end is judged from doneBlocks, so the sender finishes as soon as every block is
        // acknowledged, without waiting for the done notice.
        const std::size_t done = b.doneBlocks;
        if (done >= count) {
            t->ended = true;
            env_.events.postFileEvent(FILE_EVENT_FINISHED, t->transferId);
            return;
        }
        // doneBlocks not growing for 120 s fails the transfer.
        if (done != lastDone) {
            lastDone = done;
            lastChange = now;
        } else if (now - lastChange > kNoProgressFailMs) {
            return fail();
        }
        // A block sent before others that were acknowledged is lost (a little reordering is allowed
        // for) and goes again at once; one that nothing was heard of goes again after the time-out,
        // which follows the round trip (10 s at the most).
        const std::uint32_t slack = std::clamp<std::uint32_t>(window.window() / 4, 3, 16);
        // Example: a window of 40 gives slack 40/4 = 10, so the sending numbered 5 counts as lost
        // once one numbered 16 or higher is acknowledged.
        const std::uint32_t resendAfter = std::min(kResendAfterMs, window.resendTimeoutMs());
        while (!flights.empty()) {
            const Flight f = flights.front();
            // Entries whose block was since acknowledged, lost or sent again are stale and simply
            // dropped.
            if ((state[f.index] != kInFlight && state[f.index] != kResent) || order[f.index] != f.order) {
                flights.pop_front();
            } else if (f.order + slack < highestAckedOrder) {
                flights.pop_front();
                markLost(f, false);
            } else if (now - f.sentMs >= resendAfter) {
                flights.pop_front();
                markLost(f, true);
            } else {
                // Flights are in send order, so the first one neither overtaken nor timed out ends
                // the scan.
                break;
            }
        }
        // What the window allows: lost blocks first, then new ones up to 100 beyond the highest held.
        batch.clear();
        // Blocks leave in batches (one read, one hashing, one system call): while enough are in
        // flight to keep the link busy, the sender waits until there is room for a few at once.
        std::uint32_t room = window.room(inFlight);
        // Example: a window of 20 with blocks in flight and none lost needs room for min(8, 10) =
        // 8. Room below that is set to 0 and the loop waits. Lost blocks, or nothing in flight,
        // send at once.
        if (inFlight > 0 && lost.empty() && room < std::min(kSendBatch, window.window() / 2)) room = 0;
        for (; room > 0; --room) {
            std::size_t i;
            if (!lost.empty()) {
                i = lost.front();
                lost.pop_front();
                // A queued entry whose block was since acknowledged or resent is skipped without
                // using room.
                if (state[i] != kLost) {
                    ++room;
                    continue;
                }
            } else {
                while (nextFresh < count && state[nextFresh] == kDone) ++nextFresh;
                // New blocks stop at the end of the file or once they would pass `held` by more
                // than 100.
                if (nextFresh >= count || nextFresh > held + kBlocksAhead) break;
                i = nextFresh++;
            }
            state[i] = state[i] == kUnsent ? kInFlight : kResent;
            sentAt[i] = now;
            // A new order number makes any older Flight entry of this block stale.
            order[i] = ++counter;
            flights.push_back({i, counter, now});
            ++inFlight;
            window.noteSent();
            batch.emplace_back(i, counter);
        }
        if (!batch.empty()) {
            // Reading, hashing and sending run without the lock, so acknowledgements can be marked
            // meanwhile.
            lock.unlock();
            // Neighbouring blocks are read in one go, the batch is hashed side by side and leaves
            // in one call.
            data.resize(batch.size() * FILE_BLOCK_SIZE);
            blocks.clear();
            for (std::size_t k = 0; k < batch.size();) {
                // Runs of consecutive indexes are read with one pread each. Batch entry k goes at
                // k * 1280 in `data`.
                std::size_t end = k + 1;
                while (end < batch.size() && batch[end].first == batch[end - 1].first + 1) ++end;
                std::size_t bytes = 0;
                for (std::size_t j = k; j < end; ++j) {
                    const std::uint32_t length = BlockLength(t->size, batch[j].first);
                    blocks.emplace_back(data.data() + j * FILE_BLOCK_SIZE, length);
                    bytes += length;
                }
                // Only the file's last block is short, so a run's blocks lie back to back.
                if (!readAll(t->fd, data.data() + k * FILE_BLOCK_SIZE, bytes,
                             static_cast<off_t>(batch[k].first * FILE_BLOCK_SIZE)))
                    return fail();
                k = end;
            }
            digests.resize(batch.size());
            // `blocks` holds one span per batch entry in batch order, so digests[k] belongs to
            // batch[k].
            Md5Many(blocks, digests.data());
            payloads.resize(batch.size());
            for (std::size_t k = 0; k < batch.size(); ++k) {
                d.offset = static_cast<std::int64_t>(batch[k].first) * FILE_BLOCK_SIZE;
                d.block.assign(blocks[k].begin(), blocks[k].end());
                d.digest = digests[k];
                // Taken at encoding time and echoed in the acknowledgement.
                d.counter = counterNow();
                payloads[k] = payload(CMD_FILE_DATA, d);
            }
            // A stop requested while reading skips the send; the loop still retakes the lock and
            // then leaves at its condition.
            if (!t->stopRequested) {
                if (env_.sendManyToPeer) {
                    env_.sendManyToPeer(t->receiverId, payloads);
                } else {
                    for (const auto& p : payloads) env_.sendToPeer(t->receiverId, p, false);
                }
            }
            lock.lock();
            continue;  // acknowledgements may have come meanwhile
        }
        // Nothing may go out: wait for an acknowledgement or a block map, or for the oldest block
        // in flight to time out, or for the no-progress limit.
        std::uint32_t wait = kNoProgressFailMs - std::min(kNoProgressFailMs, now - lastChange) + 1;
        // Example: 30 s since the last progress and the oldest flight sent 4 s ago with a 10 s
        // time-out give min(120000 - 30000 + 1, 10000 - 4000) = 6000 ms.
        if (!flights.empty()) wait = std::min(wait, resendAfter - std::min(resendAfter, now - flights.front().sentMs));
        b.changed.wait_for(lock, std::chrono::milliseconds(wait), [&] {
            return !b.marked.empty() || b.revised || t->stopRequested || t->ended;
        });
    }
}

// Called from both the receiving and the acknowledging paths. compare_exchange lets only one
// caller per interval post, and the id goes as a NUL-terminated byte string.
void FileTransfers::postProgress(FileTransfer& t) {
    const std::uint32_t now = env_.clock.tickMs();
    t.elapsed = now - t.startTick;
    std::uint32_t last = t.lastProgressTick;
    if (now - last >= kProgressIntervalMs && t.lastProgressTick.compare_exchange_strong(last, now)) {
        std::vector<std::uint8_t> id(t.transferId.begin(), t.transferId.end());
        id.push_back(0);
        env_.events.post(EVENT_FILE_PROGRESS, std::make_unique<EventData>(std::move(id)));
    }
}

void FileTransfers::onData(std::span<const std::uint8_t> data) { onDataMany({&data, 1}); }

void FileTransfers::onDataMany(std::span<const std::span<const std::uint8_t>> datas) {
    // Blocks of one transfer that follow each other are stored and acknowledged together.
    const auto records = DecodeFileData(datas);
    std::shared_ptr<FileTransfer> t;
    std::vector<const FileData*> run;
    for (const auto& d : records) {
        if (!d || !d->digestOk) continue;  // a damaged block is resent by the sender
        // A different transfer id flushes the run gathered so far to its transfer before the next
        // one is looked up.
        if (!t || !SameTransferId(t->transferId, d->transferId)) {
            if (t) storeBlocks(t, run);
            run.clear();
            t = find(d->transferId);
        }
        // Records of unknown, sending-side, unstarted or ended transfers are skipped.
        if (!t || t->sending() || !t->started || t->ended) continue;
        const std::int64_t end = d->offset + static_cast<std::int64_t>(d->block.size());
        auto index = BlockOfEnd(t->size, end);
        // A block must start on its own boundary and have exactly that block's length. For a
        // 3000-byte file, 440 bytes at 2560 pass, but 440 bytes at 1280 do not.
        if (!index || d->offset != static_cast<std::int64_t>(*index) * FILE_BLOCK_SIZE ||
            d->block.size() != BlockLength(t->size, *index))
            continue;  // not a block of this file
        run.push_back(&*d);
    }
    if (t) storeBlocks(t, run);
}

// Takes the run in arrival order and writes contiguous stretches of it together.
void FileTransfers::storeBlocks(const std::shared_ptr<FileTransfer>& t, const std::vector<const FileData*>& blocks) {
    if (blocks.empty()) return;
    t->lastActivityTick = env_.clock.tickMs();
    bool complete = false;
    std::size_t stored = 0;
    {
        std::lock_guard lock(t->blocks->lock);
        // A transfer freed meanwhile has stopped set or no descriptor, and nothing is written.
        if (t->blocks->stopped || t->fd < 0) return;
        // Data sits after the map in the partial file, while a picture has no map.
        const off_t mapSize = t->picture ? 0 : static_cast<off_t>(t->blocks->blockMap.size());
        // Neighbouring blocks go in one write, then their map bytes in another: a block counts as
        // held in the partial file only once its data is there.
        std::vector<iovec> data;
        for (std::size_t k = 0; k < blocks.size();) {
            std::size_t end = k + 1;
            // Example: offsets 0, 1280 and 3840 make two writes, 0 and 1280 together and 3840
            // alone.
            while (end < blocks.size() &&
                   blocks[end]->offset == blocks[end - 1]->offset + static_cast<std::int64_t>(FILE_BLOCK_SIZE))
                ++end;
            data.clear();
            for (std::size_t j = k; j < end; ++j)
                data.push_back({const_cast<std::uint8_t*>(blocks[j]->block.data()), blocks[j]->block.size()});
            // A failed write stops storing. Blocks stored before it are acknowledged; the rest get
            // no acknowledgement, so the sender times them out and resends them.
            if (!writeRun(t->fd, data, mapSize + blocks[k]->offset)) break;
            std::size_t firstNew = 0, newCount = 0;
            for (std::size_t j = k; j < end; ++j) {
                const std::size_t index = static_cast<std::size_t>(blocks[j]->offset / FILE_BLOCK_SIZE);
                t->lastEndOffset = blocks[j]->offset + static_cast<std::int64_t>(blocks[j]->block.size());
                // MarkBlock reports whether the block is new. A duplicate is written again but
                // gets no map write, and pictures keep no map on disk.
                const bool fresh = MarkBlock(*t->blocks, index) && !t->picture;
                // Consecutive new indexes are gathered, so their '1' bytes go in one writeOnes
                // call.
                if (fresh && newCount > 0 && index == firstNew + newCount) {
                    ++newCount;
                    continue;
                }
                if (newCount > 0) writeOnes(t->fd, firstNew, newCount);
                firstNew = index;
                newCount = fresh ? 1 : 0;
            }
            if (newCount > 0) writeOnes(t->fd, firstNew, newCount);
            stored = end;
            k = end;
        }
        complete = t->blocks->doneBlocks >= t->blocks->blockMap.size();
    }
    if (stored == 0) return;
    postProgress(*t);
    // compare_exchange lets only one path end the transfer and send done, whichever call stored
    // the last block.
    if (complete) {
        bool expected = false;
        if (!t->ended.compare_exchange_strong(expected, true)) return;
        env_.sendOnServer(payload(CMD_FILE_DONE, FileNotice{t->senderId, t->receiverId, t->transferId}));
        env_.events.postFileEvent(FILE_EVENT_FINISHED, t->transferId);
        return;
    }
    // Each stored block is acknowledged with its end offset and its echoed counter. A completed
    // file gets no acknowledgements, only the done notice.
    std::vector<std::vector<std::uint8_t>> acks;
    acks.reserve(stored);
    for (std::size_t k = 0; k < stored; ++k) {
        const FileData& d = *blocks[k];
        FileAck a{t->senderId, t->transferId, d.offset + static_cast<std::int64_t>(d.block.size()), d.counter};
        acks.push_back(payload(CMD_FILE_ACK, a));
    }
    if (env_.sendManyToPeer) env_.sendManyToPeer(t->senderId, acks);
    else
        for (const auto& a : acks) env_.sendToPeer(t->senderId, a, false);
}

void FileTransfers::onAck(std::span<const std::uint8_t> data) { onAckMany({&data, 1}); }

void FileTransfers::onAckMany(std::span<const std::span<const std::uint8_t>> datas) {
    // A run of acknowledgements is nearly always for one transfer: it is marked under one lock and
    // wakes the sending thread once.
    std::shared_ptr<FileTransfer> t;
    bool marked = false;
    auto finish = [&] {
        if (!t) return;
        // The sender is woken only when some block was newly marked.
        if (marked) t->blocks->changed.notify_one();
        postProgress(*t);
        t.reset();
        marked = false;
    };
    for (const auto& data : datas) {
        auto a = DecodeData<FileAck>(data);
        if (!a) continue;
        if (!t || !SameTransferId(t->transferId, a->transferId)) {
            finish();
            t = find(a->transferId);
        }
        if (!t || !t->sending() || !t->started || t->ended) continue;
        // An end that closes no block, outside the file or inside block 0 short of the size, is
        // ignored.
        auto index = BlockOfEnd(t->size, a->endOffset);
        if (!index) continue;
        t->lastActivityTick = env_.clock.tickMs();
        t->lastEndOffset = a->endOffset;
        // The lock is taken per record, but finish wakes the sender once per run.
        std::lock_guard lock(t->blocks->lock);
        if (MarkBlock(*t->blocks, *index)) marked = true;
    }
    finish();
}

// ---- events and outcomes ----

void FileTransfers::onProgressEvent(const std::string& id) {
    // Skipped until postProgress has set elapsed, and for pictures and empty files.
    auto t = find(id);
    if (!t || t->ended || t->picture || t->elapsed == 0 || t->size <= 0) return;
    const std::uint64_t done = std::min<std::uint64_t>(t->doneBytes(), static_cast<std::uint64_t>(t->size));
    // Whole percent, rounded down: 2000 of 3000 bytes gives 66.
    const int percent = static_cast<int>(done * 100 / static_cast<std::uint64_t>(t->size));
    if (t->window) {
        t->window->document().setStyleWidth("Completed_" + t->transferId, std::to_string(percent) + "%");
        t->window->document().setStyleWidth("Undone_" + t->transferId, std::to_string(100 - percent) + "%");
    }
    setPercent(*t, ProgressText(t->size, done, t->lastEndOffset, t->bytesAtLastDisplay));
    if (observer_.progress) observer_.progress(*t, done, percent);
}

// Any kind other than finished counts as a failure.
void FileTransfers::onOutcomeEvent(int kind, const std::string& id) {
    auto t = find(id);
    if (!t) return;
    if (kind == FILE_EVENT_FINISHED) complete(t);
    else endShown(t, Outcome::Failed, false);
}

// Over 100 s without activity the transfer fails. Over 20 s the relay is requested for the peer on
// every pass until activity resumes.
void FileTransfers::watchdog() {
    const std::uint32_t now = env_.clock.tickMs();
    for (const auto& t : list()) {
        if (!t->started || t->ended) continue;
        const std::uint32_t idle = platform::tickElapsed(t->lastActivityTick, now);
        if (idle > kIdleFailMs) endShown(t, Outcome::Failed, false);
        else if (idle > kIdleRelayMs && env_.setRelay) env_.setRelay(t->peerId());
    }
}

bool FileTransfers::assemble(FileTransfer& t) {
    // The target is written beside its final name and moved into place, so a failure leaves no
    // half-written file under that name.
    std::lock_guard lock(t.blocks->lock);
    const fs::path target(t.targetPath);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    const std::string temporary = t.targetPath + ".part";
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    // The data after the map (none for a picture) is copied in 64-block pieces.
    const off_t base = t.picture ? 0 : static_cast<off_t>(t.blocks->blockMap.size());
    std::vector<std::uint8_t> buffer(64 * FILE_BLOCK_SIZE);
    for (std::int64_t at = 0; ok && at < t.size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(t.size - at, static_cast<std::int64_t>(buffer.size())));
        ok = readAll(t.fd, buffer.data(), n, base + at) && writeAll(out, buffer.data(), n, at);
        at += static_cast<std::int64_t>(n);
    }
    // close runs even when fsync fails, and either failure fails the assembly.
    if (out >= 0) ok = ::fsync(out) == 0 && ok, ok = ::close(out) == 0 && ok;
    // The rename runs only when all the data is on disk.
    if (ok) fs::rename(temporary, target, ec), ok = !ec;
    if (!ok) {
        const std::string error = ec ? ec.message() : std::string(std::strerror(errno));
        // The message is taken before remove, which reuses ec.
        fs::remove(temporary, ec);
        env_.ui.messageBox(std::string(kTransferErrorCaption), error, platform::Buttons::Ok, platform::Icon::Error);
        return false;
    }
    ::close(t.fd);
    t.fd = -1;
    // The partial file is removed only after the rename, so a failed assembly keeps it for a later
    // resume.
    fs::remove(t.partialPath, ec);
    return true;
}

// Runs for a finished event on either side and for a done notice on the sending side. The thread
// is joined first, so nothing reads the file while it is assembled.
void FileTransfers::complete(const std::shared_ptr<FileTransfer>& tp) {
    FileTransfer& t = *tp;
    t.ended = true;
    t.stopRequested = true;
    if (t.senderThread.joinable()) t.senderThread.join();
    // A received picture that fails the JPEG check is removed and shown with the closed-file
    // picture.
    if (!t.sending() && t.picture && !pictureReadable(t)) {
        // Not a picture the view may decode: dropped, and the box shows the closed-file picture.
        std::error_code ec;
        fs::remove(t.partialPath, ec);
        if (t.window)
            t.window->document().setAttribute("Image_" + t.transferId, "src", env_.programFolder + "/Images/FileClose.gif");
        endShown(tp, Outcome::Failed, false);
        return;
    }
    if (!t.sending() && !assemble(t)) {
        endShown(tp, Outcome::Failed, false);
        return;
    }
    // A received picture's progress picture is replaced with the stored file.
    if (!t.sending() && t.picture && t.window) t.window->document().setAttribute("Image_" + t.transferId, "src", t.targetPath);
    if (t.window && !t.picture) {
        auto& doc = t.window->document();
        doc.setStyleWidth("Completed_" + t.transferId, "100%");
        doc.setStyleWidth("Undone_" + t.transferId, "0%");
        setPercent(t, kCompleted);
        const std::string icon = "<div style=\"color:" + std::string(kColour) + "\"><img src=\"" + env_.programFolder +
                                 "/Images/File.gif\" align=\"absbottom\"> ";
        if (t.sending()) {
            setAction(t, "<font color=\"" + std::string(kColour) + "\">文件发送完毕</font>");
            appendLine(t, icon + "文件 " + MessageToHtml(t.fileName, env_.programFolder) + " 发送完毕</div>");
        } else {
            const std::string folder = fs::path(t.targetPath).parent_path().string();
            setAction(t, "<font color=\"" + std::string(kColour) + "\">文件接受完毕</font>　<a href=\"about:blankFile://_" +
                             folder + "\" >打开所在文件夹</a>");
            appendLine(t, icon + "您成功的从 " + MessageToHtml(t.senderName, env_.programFolder) +
                              " 处接收了 <a href=\"about:blankFile://_" + t.targetPath + "\" >" +
                              MessageToHtml(t.targetPath, env_.programFolder) + "</a></div>");
        }
    }
    // The observer runs before free, while the transfer is still listed.
    if (observer_.ended) observer_.ended(t, Outcome::Completed, false);
    free(tp);
}

// Shows the outcome in the box and, for the side that did not act, an extra line, then frees the
// transfer. A failure found here, not by the peer, also tells the peer: a cancel from the sender,
// a refusal from the receiver, which onAnswer treats as an end even after the start.
void FileTransfers::endShown(const std::shared_ptr<FileTransfer>& tp, Outcome outcome, bool byPeer) {
    FileTransfer& t = *tp;
    t.ended = true;
    fileClose(t);
    const std::string closeIcon = "<div style=\"color:#990000\"><img src=\"" + env_.programFolder +
                                  "/Images/FileClose.gif\" align=\"absbottom\"> ";
    // The sender shows the full path it sent from, the receiver the bare name.
    const std::string file = MessageToHtml(t.sending() ? t.fileName : t.shortName(), env_.programFolder);
    switch (outcome) {
        case Outcome::Cancelled:
            setPercent(t, t.sending() ? kOwnCancelled : kPeerCancelled);
            setAction(t, kCancelledAction);
            // Only the receiver gets a line for a cancel, only the sender for a refusal, and only
            // a peer's interrupt gets one.
            if (!t.sending())
                appendLine(t, closeIcon + MessageToHtml(t.senderName, env_.programFolder) + " 取消了发送文件：" + file + "</div>");
            break;
        case Outcome::Declined:
            setPercent(t, t.sending() ? kPeerDeclined : kOwnDeclined);
            setAction(t, t.sending() ? kWasDeclinedAction : kDeclinedAction);
            if (t.sending())
                appendLine(t, closeIcon + MessageToHtml(t.receiverName, env_.programFolder) + " 拒绝接受文件：" + file + "</div>");
            break;
        case Outcome::Interrupted:
            setPercent(t, byPeer ? kPeerInterrupted : kOwnInterrupted);
            setAction(t, kInterruptedAction);
            if (byPeer)
                appendLine(t, closeIcon + MessageToHtml(t.peerName(), env_.programFolder) + " 中断了传输文件：" + file + "</div>");
            break;
        case Outcome::Failed:
            setPercent(t, kFailedText);
            setAction(t, kStoppedAction);
            appendLine(t, closeIcon + "文件：" + file + " 传输失败！</div>");
            if (!byPeer) {
                if (t.sending()) sendCancel(t);
                else sendAnswer(t, false);
            }
            break;
        case Outcome::Completed: break;
    }
    if (observer_.ended) observer_.ended(t, outcome, byPeer);
    free(tp);
}

}  // namespace orvane
