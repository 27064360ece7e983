#pragma once
// The file transfers of the program (TransferList): offering, answering, cancelling and
// interrupting through the server; data blocks, acknowledgements and block maps over the peer
// link; progress and outcome shown in the offer box of the transfer's chat window. Data and
// acknowledgements are handled on the thread that received them, under the transfer's lock;
// everything that touches a window runs on the main thread, reached through posted events.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client/conversations/chat_ports.h"
#include "client/conversations/chat_window.h"
#include "client/conversations/file_records.h"
#include "client/core/block_map.h"
#include "client/core/client_events.h"
#include "platform/clock.h"
#include "platform/ui.h"

namespace orvane {

inline constexpr std::string_view kTransferRunningRefused = "有一个文件传输任务正在运行！";
inline constexpr std::string_view kTooManyStartedRefused = "在其它文件或图片发送完毕之前，您不能接受新的文件传输邀请！";
inline constexpr std::string_view kTransferHintCaption = "提示";
inline constexpr std::string_view kTransferErrorCaption = "错误";
// Pictures are accepted without asking, so their size is bounded (a full-screen capture is far less).
inline constexpr std::int64_t kMaxPictureSize = std::int64_t{32} << 20;
inline constexpr std::string_view kNotAPicture = "不是有效的 JPEG 图片：";

// One transfer on one side.
struct FileTransfer {
    int direction = 0;  // 0 sending, 1 receiving
    std::int32_t senderId = 0, receiverId = 0;
    std::string senderName, receiverName;
    std::string fileName;    // sending side: the full path; receiving side: the offered name
    std::string targetPath;  // receiving side, once accepted
    std::int64_t size = 0;
    std::string fileKey, transferId;
    bool picture = false;
    ChatWindow* window = nullptr;

    std::shared_ptr<TransferBlocks> blocks;  // its lock guards the map, the counters and the file
    int fd = -1;                             // sending: the source; receiving: the partial file
    std::string partialPath;
    std::atomic<bool> started{false}, ended{false};
    std::atomic<std::uint32_t> startTick{0}, lastActivityTick{0}, lastProgressTick{0}, elapsed{0};
    std::atomic<std::int64_t> lastEndOffset{0};
    std::int64_t bytesAtLastDisplay = 0;  // main thread
    std::thread senderThread;
    std::atomic<bool> stopRequested{false};

    bool sending() const { return direction == 0; }
    std::int32_t peerId() const { return sending() ? receiverId : senderId; }
    std::string peerName() const { return sending() ? receiverName : senderName; }
    // The offered file name without its folder.
    std::string shortName() const;
    std::uint64_t doneBytes() const;
};

class FileTransfers : public ChatTasks {
public:
    enum class Outcome { Completed, Cancelled, Declined, Interrupted, Failed };
    struct Observer {
        std::function<void(const FileTransfer&)> offered;  // an offer made or received
        std::function<void(const FileTransfer&, std::uint64_t done, int percent)> progress;
        // The transfer ends; `byPeer` when the other user ended it.
        std::function<void(const FileTransfer&, Outcome, bool byPeer)> ended;
    };
    struct Env {
        platform::Ui& ui;
        const platform::Clock& clock;
        ClientEvents& events;
        const ContactDirectory& contacts;
        ChatWindowList& windows;
        ChatAlerts& alerts;
        std::string programFolder;
        std::function<bool(std::span<const std::uint8_t>)> sendOnServer;
        std::function<bool(std::int32_t peer, std::span<const std::uint8_t>, bool forceServer)> sendToPeer;
        std::function<void(std::int32_t peer)> setRelay;
        // The own local and public endpoints of the link to a peer (made when missing).
        std::function<std::pair<Endpoint, Endpoint>(std::int32_t peer)> ownEndpoints;
        TransferTable* registry = nullptr;
        // Where received pictures and the cache are written; empty: below programFolder.
        std::string screensFolder = {};
        std::string cacheFolder = {};
        // Several payloads to one peer in one go (none: sendToPeer each).
        std::function<void(std::int32_t peer, std::span<const std::vector<std::uint8_t>>)> sendManyToPeer = {};
    };

    FileTransfers(Env env, Observer observer);
    ~FileTransfers() override;
    FileTransfers(const FileTransfers&) = delete;
    FileTransfers& operator=(const FileTransfers&) = delete;

    // Offers a file (or a picture, shown as such on both sides and accepted at once by the
    // receiver) to a participant of the window; the transfer id, or none when refused (the person
    // was told why).
    std::optional<std::string> offer(ChatWindow& window, const std::string& path, std::int32_t receiverId,
                                     bool picture = false);
    // Accepts into `target` (none: the save dialog asks); false when the offer stays open.
    bool accept(const std::string& id, std::optional<std::string> target = std::nullopt);
    bool decline(const std::string& id);
    bool cancel(const std::string& id);
    bool interrupt(const std::string& id);

    // Server-link commands (main thread): the data after the code byte.
    void onOffer(std::span<const std::uint8_t> data);
    void onAnswer(std::span<const std::uint8_t> data);
    void onCancel(std::span<const std::uint8_t> data);
    void onInterrupt(std::span<const std::uint8_t> data);
    void onDone(std::span<const std::uint8_t> data);
    // Data and acknowledgements, on the thread that received them.
    void onData(std::span<const std::uint8_t> data);
    void onAck(std::span<const std::uint8_t> data);
    // A run of them from one received batch (blocks are hashed together).
    void onDataMany(std::span<const std::span<const std::uint8_t>> datas);
    void onAckMany(std::span<const std::span<const std::uint8_t>> datas);
    // Posted events (main thread).
    void onProgressEvent(const std::string& id);
    void onOutcomeEvent(int kind, const std::string& id);
    // TimeCheckTransmitFileError.
    void watchdog();
    // The peer went offline: running transfers are interrupted by him, offers cancelled.
    void peerGone(std::int32_t userId);
    // Ends every transfer (logout).
    void endAll();

    int countTasks(const ChatWindow& window) const override;
    void endTasks(ChatWindow& window) override;

    // Transfers from `senderId` to `receiverId` that have not ended, read under the list's lock.
    struct Running {
        int pictures = 0;
        int files = 0;
    };
    Running runningTo(std::int32_t senderId, std::int32_t receiverId) const;

    std::vector<std::shared_ptr<FileTransfer>> list() const;
    std::shared_ptr<FileTransfer> find(const std::string& id) const;
    // The newest transfer in the given direction that has not started, for commands without an id.
    std::shared_ptr<FileTransfer> newestOpen(int direction) const;

private:
    void add(const std::shared_ptr<FileTransfer>& t);
    void free(const std::shared_ptr<FileTransfer>& t);
    void start(FileTransfer& t);
    void sendLoop(const std::shared_ptr<FileTransfer>& t);
    void postProgress(FileTransfer& t);
    // Writes a run of received blocks of `t` into its partial file and acknowledges them.
    void storeBlocks(const std::shared_ptr<FileTransfer>& t, const std::vector<const FileData*>& blocks);

    void complete(const std::shared_ptr<FileTransfer>& t);
    void endShown(const std::shared_ptr<FileTransfer>& t, Outcome outcome, bool byPeer);
    bool assemble(FileTransfer& t);
    void offerPicture(const std::shared_ptr<FileTransfer>& t);

    void setPercent(FileTransfer& t, std::string_view text);
    void setAction(FileTransfer& t, std::string_view html);
    void fileClose(FileTransfer& t);
    void appendLine(FileTransfer& t, const std::string& html);
    void sendAnswer(const FileTransfer& t, bool accepted);
    void sendCancel(const FileTransfer& t);
    void sendInterrupt(const FileTransfer& t);

    Env env_;
    Observer observer_;
    mutable std::mutex mutex_;  // guards list_
    std::vector<std::shared_ptr<FileTransfer>> list_;
};

// The progress line of a transfer: "已传输 …，剩余 …，速度 …" and the new bytes at last display.
std::string ProgressText(std::int64_t size, std::uint64_t done, std::int64_t lastEndOffset, std::int64_t& bytesAtLastDisplay);

}  // namespace orvane
