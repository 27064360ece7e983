#include "client/conversations/history_window.h"

#include <system_error>

namespace orvane {

bool HistoryWindow::open(std::int32_t peerId, std::string_view peerName) {
    // Closing first means a refused open leaves no earlier history showing.
    close();
    store_.ensureOwnFolder();
    std::error_code ec;
    auto path = store_.fileOf(peerId);
    // With the error_code overload a failed check returns false, so an unreadable path also gets
    // the not-found message.
    if (!std::filesystem::is_regular_file(path, ec)) {
        ui_.messageBox(std::string(kHintCaption),
                       std::string(kHistoryNotFoundStart) + std::string(peerName) + std::string(kHistoryNotFoundEnd),
                       platform::Buttons::Ok, platform::Icon::Information);
        return false;
    }
    open_ = true;
    peer_ = peerId;
    name_ = peerName;
    caption_ = name_ + std::string(kHistoryWindowTitleSuffix);
    address_ = "file://" + std::filesystem::absolute(path, ec).generic_string();
    return true;
}

bool HistoryWindow::openFromContactList(std::int32_t ownId, std::int32_t peerId, std::string_view peerName) {
    if (peerId == ownId) {
        ui_.messageBox(std::string(kHintCaption), std::string(kHistoryOwnRefused), platform::Buttons::Ok,
                       platform::Icon::Information);
        return false;
    }
    return open(peerId, peerName);
}

void HistoryWindow::clearHistory() {
    if (!open_) return;
    auto answer = ui_.messageBox(std::string(kHistoryDeleteCaption),
                                 std::string(kHistoryDeleteQuestionStart) + name_ + std::string(kHistoryDeleteQuestionEnd),
                                 platform::Buttons::OkCancel, platform::Icon::Question);
    if (answer != platform::Answer::Ok) return;
    std::error_code ec;
    if (!std::filesystem::remove(store_.fileOf(peer_), ec) || ec) {
        ui_.messageBox(std::string(kErrorCaption), std::string(kHistoryDeleteFailed), platform::Buttons::Ok,
                       platform::Icon::Error);
        return;
    }
    open_ = false;  // hidden before the confirmation
    ui_.messageBox(std::string(kHintCaption), std::string(kHistoryDeleted), platform::Buttons::Ok,
                   platform::Icon::Information);
    close();
}

void HistoryWindow::close() {
    open_ = false;
    caption_.clear();
    address_.clear();
}

}  // namespace orvane
