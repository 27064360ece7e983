#pragma once
// quorlan-storage's terminal: one instance of the terminal library logged in to quorlan-host as a
// storage terminal (an account of kind 5). It answers cabinet requests (memory files) with the
// request handler, takes uploads into the served folder, serves downloads, keeps offline files for
// terminals that are not logged in and offers them when the service host says they are.
//
// It uses the library's C interface only. That interface has no blocking wait for file events, so
// the loop takes events until none are left and then sleeps a few milliseconds.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "QLTerminal.h"
#include "request_handler.h"

namespace quorlan::storage {

struct StorageOptions {
    std::string host = "127.0.0.1";
    int port = 8899;
    std::string name, password;
    int localPort = 0;
    fs::path offlineDir;  // where offline files wait
};

class StorageTerminal {
public:
    StorageTerminal(StorageOptions options, CabinetFolder& folder, StorageDb& db);
    ~StorageTerminal();

    // Creates the instance and logs in; the login result (0 = logged in).
    int login();
    // Serves until `stop` is set.
    void run(const std::atomic<bool>& stop);

private:
    struct Incoming {
        bool offline = false;
        std::string sender, cabinetPath;  // uploads
        OfflineFile file;                 // offline files
    };

    bool takeFileEvent();
    bool takeData();
    void onOffer(const FileRecord& head);
    void onReceived(const std::string& id);
    void onSendingEnded(const std::string& id, int type);
    // True when no transfer has this id or its transfer has ended (either way).
    bool transferOver(const std::string& id);
    void onReceivingFailed(const std::string& id);
    void answer(const std::string& requester, const std::uint8_t* data, std::size_t size);
    void sendReply(const std::string& to, const Bytes& block);
    void offerDownload(const std::string& to, const fs::path& file, const std::string& name);
    void sendShares();
    void keepLoggedIn();
    void deliverLoop();
    void queueDelivery(const std::string& recipient);
    void log(const std::string& line);

    StorageOptions options_;
    CabinetFolder& folder_;
    StorageDb& db_;
    std::mutex dbLock_;  // the database, shared by the loop and the delivery thread
    RequestHandler handler_;
    UdpInstance* in_ = nullptr;

    std::map<std::string, Incoming> incoming_;  // by file id (loop thread only)
    std::mutex deliveryLock_;                    // the two fields below
    std::map<std::string, std::int64_t> deliveries_;  // file id of an offered offline file → its row
    std::deque<std::string> recipients_;              // terminals to offer waiting files to
    std::condition_variable deliveryReady_;
    bool stopDelivery_ = false;
    std::thread deliveryThread_;
};

}  // namespace quorlan::storage
