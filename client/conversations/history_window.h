#pragma once
// The history window of one peer: shows the peer's history file in a browser, and deletes it on
// request. Only one exists at a time; opening another closes the first.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/conversations/history_store.h"
#include "platform/ui.h"

namespace orvane {

inline constexpr std::string_view kHistoryWindowTitleSuffix = " 的历史记录";
inline constexpr std::string_view kHistoryNotFoundStart = "没有找到任何与 ";
inline constexpr std::string_view kHistoryNotFoundEnd = " 有关的对话历史记录！";
inline constexpr std::string_view kHistoryDeleteQuestionStart = "确定要删除与 ";
inline constexpr std::string_view kHistoryDeleteQuestionEnd = " 的对话历史记录吗？";
inline constexpr std::string_view kHistoryDeleteCaption = "确认删除";
inline constexpr std::string_view kHistoryDeleted = "历史记录已被删除！";
inline constexpr std::string_view kHistoryDeleteFailed = "未能删除历史记录！";
inline constexpr std::string_view kHistoryOwnRefused = "不存在与您自己的对话记录！";
inline constexpr std::string_view kHintCaption = "提示";
inline constexpr std::string_view kErrorCaption = "错误";

class HistoryWindow {
public:
    HistoryWindow(platform::Ui& ui, const HistoryStore& store) : ui_(ui), store_(store) {}

    // Closes any open history and opens the peer's. A peer without a file gets the not-found
    // message and no window; the result says whether the window is open.
    bool open(std::int32_t peerId, std::string_view peerName);

    // The contact list's entry: refused for the own user.
    bool openFromContactList(std::int32_t ownId, std::int32_t peerId, std::string_view peerName);

    // "清除记录": asks, deletes the file and closes the window.
    void clearHistory();
    void close();

    bool isOpen() const { return open_; }
    const std::string& caption() const { return caption_; }
    // The "file://" address the browser shows.
    const std::string& address() const { return address_; }
    std::int32_t peer() const { return peer_; }

private:
    platform::Ui& ui_;
    const HistoryStore& store_;
    bool open_ = false;
    std::int32_t peer_ = 0;
    std::string name_;
    std::string caption_;
    std::string address_;
};

}  // namespace orvane
