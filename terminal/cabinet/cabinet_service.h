#pragma once
// The cabinet of a transport instance: the path table (the cached tree), the access-user table, the
// storage terminal table, and the cabinet worker, which takes the roots messages of the service host
// and the completed replies of the storage terminals, updates the tables and passes every file
// event on to the event queue the program reads.
//
// Lock order: path table → access table → storage table; none is held while sending or while the
// file service is called.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>

#include "terminal/cabinet/cabinet_blocks.h"
#include "terminal/sessions/udp_instance.h"
#include "qlterminal/ql_cabinet.h"

namespace qlterminal::file {
class FileService;
}

namespace qlterminal::cabinet {

// Replies and listings arrive as memory files of at most this size.
inline constexpr std::size_t kMaxReply = QLFILE_MAX_MEMORY_FILE;
inline constexpr std::uint8_t kLinkTypeStorage = 5;

class Cabinet : public InstanceService {
public:
    explicit Cabinet(Instance& in);
    ~Cabinet() override;

    // InstanceService: shutdown clears the three tables; stop ends the worker.
    void shutdown() override;
    void stop() override;

    int start();
    int stopCabinet();
    bool running() const { return running_; }

    // Requests (command blocks sent to the storage terminal of the path).
    int newDir(const char* path);
    int renameDir(const char* path, const char* newPath);
    int deleteDir(const char* path);
    int accessUser(const char* dir, const char* terminal, bool add);
    int listAccessUsers(const char* dir, NVXLine* queue, bool refresh);
    int listFile(const char* dir, NVXLine* queue, bool refresh);
    int deleteFile(const char* path);
    int downloadFile(const char* path, const char* localPath);
    int renameFile(const char* path, const char* newPath);
    int moveDir(const char* path, const char* target);
    int copyPath(const char* path, const char* target);
    int cutPath(const char* path, const char* target);
    int sendFile(const char* localPath, const char* cabinetPath, char* fileId);

    // Worker steps, also run by tests without the thread.
    void handleSystemMessage(const Bytes& packet);              // a DataPacket (host-order head)
    void handleReply(const std::string& sender, const std::uint8_t* data, std::size_t size);
    bool entry(const std::string& path, CabinetEntry& out);     // a copy of a cached entry
    std::size_t entryCount();
    void addStorageTerminal(const std::string& name);

private:
    enum class Need { Directory, File, Any, ParentDirectory };
    struct Lookup {
        std::string owner, storage;
    };
    // -1 when the path does not fit the need; 0 with the owner and storage terminal.
    int lookup(const std::string& path, Need need, Lookup& out);
    // 0 sent (or an identical block already in flight); -1 otherwise.
    int sendBlock(const std::string& storage, const Bytes& block);
    // True when no transfer has this id or its transfer has ended (either way).
    bool transferOver(const std::string& id);
    int twoPath(std::uint32_t command, const char* path, const char* second, Need first, Need secondNeed);
    bool isStorage(const std::string& name);

    void onListing(const std::string& sender, const Listing& l);
    void onAccess(const std::string& sender, const AccessList& a);
    void onChange(const std::string& sender, const CabinetChangeReply& c);
    void dropPath(const std::string& path);  // under the path table's write lock
    void queueCabinetEvent(std::int32_t type, const void* body, std::size_t size, std::size_t total);

    void worker();
    void takeFileEvent(Bytes&& event);
    void handleFileEvent(Bytes& event);
    file::FileService* files();

    Instance& in_;
    std::shared_mutex pathLock_;  // the path table
    std::map<std::string, CabinetEntry> paths_;
    std::mutex accessLock_;  // the access-user table
    std::map<std::string, std::vector<std::string>> access_;
    std::mutex storageLock_;  // the storage terminal table
    std::set<std::string> storages_;

    std::mutex inboxLock_;  // the file events taken from the file service, and the wake flags
    std::condition_variable inboxReady_;
    std::deque<Bytes> inbox_;
    bool systemPending_ = false;
    bool stop_ = false;

    // Requests are memory files named by their content, so an identical request reuses the id of an
    // earlier one. Sending and the clean-up after an ended request happen under this lock, and the
    // clean-up only removes a record that is over: a late event of the earlier request never removes
    // the identical one just sent.
    std::mutex requestLock_;
    std::set<std::string> sentBlocks_;  // ids of the requests in flight

    std::mutex runLock_;  // start and stop
    bool running_ = false;
    std::thread worker_;
};

}  // namespace qlterminal::cabinet
