#pragma once
// The search window: three modes, four criteria fields, the result grid.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "client/contacts/friend_ports.h"
#include "platform/clock.h"
#include "protocol/user_details_record.h"

namespace orvane {

inline constexpr std::string_view kSearchWindowCaption = "添加好友";
inline constexpr std::array<std::string_view, 7> kSearchGridHeader = {"账号", "签名", "数字短号", "性别",
                                                                      "年龄", "城市", "个人简介"};

class FriendSearch {
public:
    enum class Mode { Online, All, ByCondition };
    enum class Field { Account, ShortNumber, Signature, Email };
    using Row = std::array<std::string, 7>;

    FriendSearch(const platform::Clock& clock, ServerSend send) : clock_(clock), send_(std::move(send)) {}

    void show() { clearRows(); }
    void setMode(Mode mode);
    Mode mode() const { return mode_; }
    bool fieldsEnabled() const { return mode_ == Mode::ByCondition; }

    // Typing into a field: apostrophes dropped, cut to the field's length. Ignored while disabled.
    void setField(Field field, std::string_view typed);
    const std::string& field(Field field) const { return fields_[static_cast<int>(field)]; }

    // "查找": empties the grid and sends the request of the mode.
    void search();
    // The main window's search link: condition mode, the text as account, search at once.
    void searchFor(std::string_view account);

    // One result row from the server (CMD_SEARCH_RESULT).
    void addResult(const UserDetailsRecord& row);

    const std::vector<Row>& rows() const { return rows_; }
    void select(int row) { selected_ = row; }
    int selected() const { return selected_; }
    // The account of the selected row; empty when none.
    std::string selectedAccount() const;

private:
    void clearRows();

    const platform::Clock& clock_;
    ServerSend send_;
    Mode mode_ = Mode::Online;
    std::array<std::string, 4> fields_;
    std::vector<Row> rows_{Row{}};
    int selected_ = -1;
};

}  // namespace orvane
