/*
 * Holds the search window's mode, criteria and result grid, and sends the search request for the
 * chosen mode. Results arrive one record at a time through addResult and fill the grid, which
 * always keeps at least one row.
 */
#include "client/contacts/friend_search.h"

#include "client/contacts/friend_texts.h"
#include "protocol/command_catalogue.h"
#include "protocol/friend_records.h"

namespace orvane {
namespace {

// Limits follow the Field order: account 20, short number 10, signature 30 and email 30
// characters.
constexpr std::array<std::size_t, 4> kFieldLimits = {20, 10, 30, 30};

}  // namespace

void FriendSearch::setMode(Mode mode) {
    mode_ = mode;
    // Switching to All empties the criteria; the other modes keep them.
    if (mode == Mode::All)
        for (auto& f : fields_) f.clear();
}

void FriendSearch::setField(Field field, std::string_view typed) {
    if (!fieldsEnabled()) return;
    int i = static_cast<int>(field);
    fields_[i] = FieldText(typed, kFieldLimits[i]);
}

void FriendSearch::clearRows() {
    // One empty row is kept so that addResult can fill it before adding more.
    rows_.assign(1, Row{});
    selected_ = -1;
}

void FriendSearch::search() {
    clearRows();
    if (mode_ == Mode::Online) {
        const std::uint8_t code = CMD_SEARCH_RESULT;
        // The online mode sends only the one code byte, with no record.
        send_({&code, 1});
        return;
    }
    SearchRequest request;
    std::string shortNumber = Trimmed(field(Field::ShortNumber));
    // A short number, when given, is sent in place of the account.
    std::string account = shortNumber.empty() ? Trimmed(field(Field::Account)) : shortNumber;
    request.account = ToRecordText(account, 20);
    request.signature = ToRecordText(Trimmed(field(Field::Signature)), 30);
    request.email = ToRecordText(Trimmed(field(Field::Email)), 30);
    send_(EncodePayload(CMD_SEARCH, request));
}

void FriendSearch::searchFor(std::string_view account) {
    setMode(Mode::ByCondition);
    setField(Field::Account, account);
    search();
}

void FriendSearch::addResult(const UserDetailsRecord& r) {
    // The first result fills the empty placeholder row; later results are appended.
    if (!rows_.back()[0].empty()) rows_.push_back(Row{});
    Row& row = rows_.back();
    row[0] = FromRecordText(r.account);
    row[1] = FromRecordText(r.signature);
    row[2] = std::to_string(r.shortNumber);
    row[3] = SexText(r.sex);
    row[4] = std::to_string(AgeOf(r.birthDate, clock_.oleNow()));
    row[5] = FromRecordText(r.city);
    row[6] = FromRecordText(r.introduction);
}

std::string FriendSearch::selectedAccount() const {
    if (selected_ < 0 || selected_ >= static_cast<int>(rows_.size())) return {};
    return rows_[selected_][0];
}

}  // namespace orvane
