/*
 * Connects the ConversationClient to the command line in both directions: ConversationEvents turns
 * chat, receipts, typing, friend notices, profiles and file transfers into events, and
 * AddConversationCommands registers the commands that drive the client. Each command splits its
 * argument with firstWord, resolves a user number through contactLookup, which reports a missing
 * contact itself, and then calls the client. Several friend and profile commands open a client
 * dialog, set its fields and confirm it in one go, as a user would in the window. accountOf turns
 * user ids into account text, falling back to the bare number.
 */
#include "client/app/conversation_commands.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "client/contacts/friend_texts.h"
#include "client/conversations/message_html.h"
#include "client/core/orvane_main.h"
#include "platform/gbk.h"

namespace orvane::cli {

// Splits at the last colon, so the host part may itself contain colons; atoi reads only the
// leading digits, so "host:80x" gives port 80, a non-numeric port reads as 0 and is refused, and
// an empty host is refused.
std::optional<Endpoint> ParseForwardedEndpoint(const std::string& text) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    int port = std::atoi(text.c_str() + colon + 1);
    if (port <= 0 || port > 65535) return std::nullopt;
    return Endpoint{text.substr(0, colon), static_cast<std::uint32_t>(port)};
}
namespace {

// The first word of an argument and the rest after it.
std::pair<std::string, std::string> firstWord(const std::string& text) {
    auto space = text.find_first_of(" \t");
    // With no space the whole text is the word: "bob" gives {"bob", ""}, while "bob  hi there"
    // gives {"bob", "hi there"}.
    if (space == std::string::npos) return {text, {}};
    auto rest = text.find_first_not_of(" \t", space);
    return {text.substr(0, space), rest == std::string::npos ? std::string() : text.substr(rest)};
}

std::string noticeKind(const ChatMessageRecord& r) {
    auto n = FriendNotice::fromChatRecord(r);
    // A record that does not parse as a friend notice, or one of another kind, reports as "other".
    if (!n) return "other";
    switch (n->kind) {
        case FriendNoticeKind::Invitation: return "invitation";
        case FriendNoticeKind::Accepted: return "accepted";
        case FriendNoticeKind::Refused: return "refused";
    }
    return "other";
}

using Field = UserDetailsWindow::Field;
// The keys accepted by profile-update, each mapped to the details-window field it sets.
const std::pair<const char*, Field> kProfileFields[] = {
    {"signature", Field::Signature}, {"age", Field::Age},           {"introduction", Field::Introduction},
    {"id-card", Field::IdCard},      {"telephone", Field::Telephone}, {"email", Field::Email},
    {"city", Field::City},           {"address", Field::Address},   {"company", Field::Company},
    {"position", Field::Position},   {"hobby", Field::Hobby},       {"home-page", Field::HomePage},
};

}  // namespace

std::string ConversationEvents::accountOf(std::int32_t id) const {
    // Falls back to the id in decimal when there is no client or the contact is unknown, so 1234
    // gives "1234".
    if (client_)
        if (auto c = client_->contact(id)) return c->account;
    return std::to_string(id);
}

void ConversationEvents::chatShown(const ChatWindow& w, const ChatMessageRecord& r, const std::string& sender,
                                   const std::string& text, bool viaServer) {
    out_.emit("chat", {{"from", sender},
                       {"text", text},
                       {"time", FormatSendTime(r.sendTime)},
                       {"id", std::to_string(r.messageId)},
                       {"window", std::to_string(w.serial())},
                       {"via", viaServer ? "server" : "direct"}});
}

void ConversationEvents::chatSent(const ChatMessageRecord& r, const std::string& text) {
    out_.emit("chat-sent", {{"to", accountOf(r.receiverId)}, {"id", std::to_string(r.messageId)}, {"text", text}});
}

void ConversationEvents::receiptArrived(const ChatMessageRecord& r) {
    // The peer is the record's receiver because the receipt answers a message this client sent.
    out_.emit("receipt", {{"from", accountOf(r.receiverId)}, {"id", std::to_string(r.messageId)}});
}

void ConversationEvents::sendFailed(const ChatMessageRecord& r, const std::string& receiverName) {
    out_.emit("send-failed", {{"to", accountOf(r.receiverId)},
                              {"name", receiverName},
                              {"id", std::to_string(r.messageId)},
                              {"heading", FailureHeading(receiverName)}});
}

void ConversationEvents::typingChanged(const ChatWindow& w, bool typing) {
    out_.emit("typing", {{"window", std::to_string(w.serial())},
                         {"state", typing ? "on" : "off"},
                         {"notice", w.noticeText()}});
}

void ConversationEvents::systemMessage(const ChatMessageRecord& r) {
    // kind is always present; account, note and group are added only when the record parses as a
    // friend notice, each converted from record text.
    EventOutput::Fields fields{{"kind", noticeKind(r)}};
    if (auto n = FriendNotice::fromChatRecord(r)) {
        fields.push_back({"account", FromRecordText(n->other.userNumber)});
        fields.push_back({"note", FromRecordText(n->other.presence)});
        fields.push_back({"group", FromRecordText(n->other.groupName)});
    }
    out_.emit("system-message", fields);
}

void ConversationEvents::searchRow(const FriendSearch::Row& row) {
    // Reads columns 0 to 6 by position, so the row must have at least seven entries, in this
    // order.
    out_.emit("search-row", {{"account", row[0]},
                             {"signature", row[1]},
                             {"short-number", row[2]},
                             {"sex", row[3]},
                             {"age", row[4]},
                             {"city", row[5]},
                             {"introduction", row[6]}});
}

void ConversationEvents::profileArrived(const UserDetails& d, bool own) {
    const auto& r = d.record;
    // Only the size of the photo is reported, never its bytes.
    out_.emit("profile", {{"account", FromRecordText(r.account)},
                          {"own", own ? "1" : "0"},
                          {"signature", FromRecordText(r.signature)},
                          {"sex", SexText(r.sex)},
                          {"city", FromRecordText(r.city)},
                          {"introduction", FromRecordText(r.introduction)},
                          {"hobby", FromRecordText(r.hobby)},
                          {"photo-bytes", std::to_string(d.photo.size())}});
}

void ConversationEvents::participantsChanged(const ChatWindow& w) {
    out_.emit("chat-window", {{"window", std::to_string(w.serial())}, {"caption", w.caption()}, {"notice", w.noticeText()}});
}

void ConversationEvents::friendNoticeShown(const FriendOperDialog& d) {
    out_.emit("friend-notice", {{"account", d.account()}, {"message", d.message}});
}

namespace {

const char* outcomeWord(FileTransfers::Outcome o) {
    switch (o) {
        case FileTransfers::Outcome::Completed: return "completed";
        case FileTransfers::Outcome::Cancelled: return "cancelled";
        case FileTransfers::Outcome::Declined: return "declined";
        case FileTransfers::Outcome::Interrupted: return "interrupted";
        case FileTransfers::Outcome::Failed: return "failed";
    }
    return "failed";
}

// A free name for a received file in `folder`: the name itself, else "stem (n).ext".
std::filesystem::path freeTarget(const std::filesystem::path& folder, const std::string& name) {
    // Tries the plain name, then "stem (1).ext", "stem (2).ext" and so on: with "a.txt" and "a
    // (1).txt" taken the result is "a (2).txt". After "(9999)" the loop stops and returns that
    // last candidate whether or not it exists.
    std::filesystem::path target = folder / name;
    const std::filesystem::path plain(name);
    for (int n = 1; std::filesystem::exists(target) && n < 10000; ++n)
        target = folder / (plain.stem().string() + " (" + std::to_string(n) + ")" + plain.extension().string());
    return target;
}

}  // namespace

void ConversationEvents::fileOffered(const FileTransfer& t) {
    out_.emit("file-offer", {{"id", t.transferId},
                             {"direction", t.sending() ? "send" : "receive"},
                             {"peer", accountOf(t.peerId())},
                             {"name", t.shortName()},
                             {"size", std::to_string(t.size)},
                             {"picture", t.picture ? "1" : "0"}});
}

void ConversationEvents::fileProgress(const FileTransfer& t, std::uint64_t done, int percent) {
    out_.emit("file-progress",
              {{"id", t.transferId}, {"done", std::to_string(done)}, {"percent", std::to_string(percent)}});
}

void ConversationEvents::fileEnded(const FileTransfer& t, FileTransfers::Outcome outcome, bool byPeer) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"id", t.transferId}, {"outcome", outcomeWord(outcome)}, {"by-peer", byPeer ? "1" : "0"}};
    // Only a completed receive has a saved path to report.
    if (!t.sending() && outcome == FileTransfers::Outcome::Completed) fields.push_back({"path", t.targetPath});
    // Adds the progress text the conversation shows for this transfer, when it has a window and
    // that element is found.
    if (t.window)
        if (auto text = t.window->document().innerHtml("Percent_" + t.transferId)) fields.push_back({"text", *text});
    out_.emit("file-end", fields);
    // A received picture also gets its own event with what the view now displays for it, which is
    // empty when there is no window or no src attribute.
    if (t.picture && !t.sending() && outcome == FileTransfers::Outcome::Completed) {
        // `shown`: the picture the conversation's view shows now.
        std::optional<std::string> shown;
        if (t.window) shown = t.window->document().attribute("Image_" + t.transferId, "src");
        out_.emit("picture", {{"path", t.targetPath},
                              {"size", std::to_string(t.size)},
                              {"sender", accountOf(t.senderId)},
                              {"shown", shown.value_or("")}});
    }
}

namespace {

// Looks a contact up by number; says so on the output when there is none.
auto contactLookup(ConversationClient& client, EventOutput& out) {
    // The lambda keeps references, so client and out must outlive every command that holds a copy
    // of it.
    return [&client, &out](const std::string& number) -> std::optional<ContactInfo> {
        auto c = client.contactByNumber(number);
        if (!c) out.emit("error", {{"text", "no such contact: " + number}});
        return c;
    };
}

// chat, typing and history: what is said to a contact and what was.
void addMessageCommands(CommandTable& table, ConversationClient& client, EventOutput& out) {
    auto contactOr = contactLookup(client, out);
    table.add("chat", "chat USER_NUMBER TEXT", [&client, contactOr](const std::string& arg) {
        auto [number, text] = firstWord(arg);
        // The text is everything after the number, inner spaces kept, and is passed on as it is,
        // even when empty.
        if (auto c = contactOr(number)) client.sendChat(c->id, text);
    });
    table.add("typing", "typing USER_NUMBER on|off", [&client, contactOr](const std::string& arg) {
        auto [number, state] = firstWord(arg);
        // Anything but exactly "on" turns typing off.
        if (auto c = contactOr(number)) client.typing(c->id, state == "on");
    });
    table.add("history", "history USER_NUMBER", [&client, &out, contactOr](const std::string& number) {
        auto c = contactOr(number);
        if (!c) return;
        // Nothing is printed when the history window does not open.
        if (!client.historyWindow().open(c->id, c->name)) return;
        out.emit("history", {{"user", number},
                             {"caption", client.historyWindow().caption()},
                             {"file", client.history().fileOf(c->id).string()},
                             {"address", client.historyWindow().address()}});
    });
}

// Files and pictures: offering them, and accepting, declining, cancelling or stopping a transfer.
void addFileCommands(CommandTable& table, ConversationClient& client, EventOutput& out) {
    auto contactOr = contactLookup(client, out);
    // send-file and send-picture: a contact, a path, and what to say when nothing was offered.
    using Offer = std::optional<std::string> (ConversationClient::*)(std::int32_t, const std::string&);
    // Captures by reference only for the calls below; each command it adds copies usage, offer and
    // refused and keeps references to client and out.
    auto offerCommand = [&](const std::string& name, const std::string& usage, Offer offer, const std::string& refused) {
        table.add(name, usage, [&client, &out, contactOr, usage, offer, refused](const std::string& arg) {
            auto [number, path] = firstWord(arg);
            // A missing path prints the usage as the error, before the contact is looked up.
            if (path.empty()) {
                out.emit("error", {{"text", usage}});
                return;
            }
            if (auto c = contactOr(number))
                if (!(client.*offer)(c->id, path)) out.emit("error", {{"text", refused + path}});
        });
    };
    offerCommand("send-file", "send-file USER_NUMBER PATH", &ConversationClient::sendFile, "file not offered: ");
    offerCommand("send-picture", "send-picture USER_NUMBER FILE", &ConversationClient::sendPicture, "picture not sent: ");
    // Commands on a transfer: the one named, else the newest open offer in that direction.
    auto transferOr = [&client, &out](const std::string& id, int direction) -> std::string {
        if (!id.empty()) return id;
        if (auto t = client.transfers().newestOpen(direction)) return t->transferId;
        out.emit("error", {{"text", "no open file offer"}});
        return {};
    };
    table.add("accept-file", "accept-file [ID]", [&client, &out, transferOr](const std::string& arg) {
        const std::string id = transferOr(arg, 1);
        // A named id that matches no transfer returns without any event.
        auto t = id.empty() ? nullptr : client.transfers().find(id);
        if (!t) return;
        // The name comes from the peer and is checked before it becomes part of a path; a refused
        // name is printed as it arrived.
        auto name = SafeReceiveName(t->fileName);
        if (!name) {
            out.emit("error", {{"text", "unsafe file name: " + t->fileName}});
            return;
        }
        const auto folder = client.main().folders().writable("Received");
        std::error_code ec;
        // An error creating the folder is ignored; accept is tried anyway and reports through its
        // own result.
        std::filesystem::create_directories(folder, ec);
        if (!client.transfers().accept(id, freeTarget(folder, *name).string()))
            out.emit("error", {{"text", "offer not accepted: " + id}});
    });
    table.add("decline-file", "decline-file [ID]", [&client, &out, transferOr](const std::string& arg) {
        const std::string id = transferOr(arg, 1);
        if (!id.empty() && !client.transfers().decline(id)) out.emit("error", {{"text", "no such offer: " + id}});
    });
    table.add("cancel-file", "cancel-file [ID]", [&client, &out, transferOr](const std::string& arg) {
        const std::string id = transferOr(arg, 0);
        if (!id.empty() && !client.transfers().cancel(id)) out.emit("error", {{"text", "no such offer: " + id}});
    });
    // Needs an explicit id, with no fallback to the newest offer; an empty argument goes to
    // interrupt as it is.
    table.add("stop-file", "stop-file ID", [&client, &out](const std::string& id) {
        if (!client.transfers().interrupt(id)) out.emit("error", {{"text", "no such transfer: " + id}});
    });
}

// The direct links to other clients.
void addPeerCommands(CommandTable& table, ConversationClient& client, EventOutput& out) {
    auto contactOr = contactLookup(client, out);
    table.add("peers", "peers", [&client, &out](const std::string&) {
        auto text = [](const Endpoint& e) { return e.ip + ":" + std::to_string(e.port); };
        // One peer event per link, then peers-end, so a reader knows the list is complete even
        // when it is empty.
        for (const auto& link : client.peerLinks().all()) {
            auto c = client.contact(link->peerUserId());
            out.emit("peer", {{"user", c ? c->account : std::to_string(link->peerUserId())},
                              {"relay", link->relay() ? "1" : "0"},
                              {"same-network", link->sameNetwork() ? "1" : "0"},
                              {"local", text(link->ownLocal())},
                              {"public", text(link->ownPublic())},
                              {"direct", text(link->directEndpoint())}});
        }
        out.emit("peers-end");
    });
    table.add("peer-announce", "peer-announce USER_NUMBER [IP:PORT]",
              [&client, &out, contactOr](const std::string& arg) {
                  auto [number, where] = firstWord(arg);
                  auto c = contactOr(number);
                  if (!c) return;
                  // With no endpoint, only the link is ensured; with one, the forwarded endpoint
                  // is announced first and the link ensured after.
                  if (where.empty()) {
                      client.peerLinks().ensure(c->id);
                      return;
                  }
                  auto forwarded = ParseForwardedEndpoint(where);
                  if (!forwarded) {
                      out.emit("error", {{"text", "peer-announce USER_NUMBER [IP:PORT]"}});
                      return;
                  }
                  client.peerLinks().announceForwarded(c->id, *forwarded);
                  client.peerLinks().ensure(c->id);
              });
}

// Finding friends, their requests and answers, remarks, groups and moves between them.
void addFriendCommands(CommandTable& table, ConversationClient& client, EventOutput& out) {
    auto contactOr = contactLookup(client, out);
    table.add("search", "search online|all|ACCOUNT", [&client](const std::string& arg) {
        FriendSearch& s = client.friends().search();
        // The search window is shown first; any argument other than online or all, including an
        // empty one, is searched for as an account.
        s.show();
        if (arg == "online") {
            s.setMode(FriendSearch::Mode::Online);
            s.search();
        } else if (arg == "all") {
            s.setMode(FriendSearch::Mode::All);
            s.search();
        } else {
            s.searchFor(arg);
        }
    });
    table.add("add-friend", "add-friend ACCOUNT GROUP NOTE", [&client](const std::string& arg) {
        auto [account, rest] = firstWord(arg);
        // The note is everything after the group, so only the note may contain spaces: "bob
        // Friends see you" gives account bob, group Friends and note "see you".
        auto [group, note] = firstWord(rest);
        client.addFriend(account, group, note);
    });
    table.add("answer-friend", "answer-friend accept|refuse NOTE", [&client, &out](const std::string& arg) {
        auto [choice, note] = firstWord(arg);
        // Any choice other than "accept" counts as refusing.
        if (!client.answerFriend(choice == "accept", note)) out.emit("error", {{"text", "no friend notice waiting"}});
    });
    table.add("remark", "remark USER_NUMBER NAME", [&client, contactOr](const std::string& arg) {
        auto [number, name] = firstWord(arg);
        auto c = contactOr(number);
        if (!c) return;
        // Fields that ContactInfo does not provide are left empty or zero.
        FriendContactInfo f{c->id, c->account, c->name, {}, 0, 0, c->groupName, c->organisation};
        // Opening the remark edit, setting the name and confirming follow the window's steps; if
        // the edit does not open, nothing more is done.
        if (!client.groups().editRemark(f)) return;
        client.groups().setRemark(name);
        client.groups().confirmRemark();
    });
    table.add("move-friend", "move-friend USER_NUMBER GROUP", [&client, contactOr](const std::string& arg) {
        auto [number, group] = firstWord(arg);
        auto c = contactOr(number);
        if (!c) return;
        FriendContactInfo f{c->id, c->account, c->name, {}, 0, 0, c->groupName, c->organisation};
        if (!client.groups().moveContact(f)) return;
        auto& d = client.friends().dialog();
        // Selects every index whose name matches; with no match nothing is selected and confirm
        // still runs.
        for (std::size_t i = 0; i < d.groups.size(); ++i)
            if (d.groups[i] == group) d.selectGroup(static_cast<int>(i));
        client.friends().confirm();
    });
    table.add("remove-friend", "remove-friend USER_NUMBER", [&client, contactOr](const std::string& number) {
        auto c = contactOr(number);
        if (!c) return;
        client.groups().removeContact(FriendContactInfo{c->id, c->account, c->name, {}, 0, 0, c->groupName, c->organisation});
    });
    table.add("group", "group add NAME | group rename NAME NEW_NAME | group delete NAME",
              [&client, &out](const std::string& arg) {
                  auto [op, rest] = firstWord(arg);
                  // For add and delete anything after NAME is ignored, so a group name cannot
                  // contain a space.
                  auto [name, newName] = firstWord(rest);
                  FriendGroups& g = client.groups();
                  if (op == "add") {
                      g.addGroup();
                      g.setGroupField(name);
                  } else if (op == "rename") {
                      if (!g.renameGroup(FriendGroupInfo{name, false})) return;
                      g.setGroupField(newName);
                  } else if (op == "delete") {
                      if (!g.deleteGroup(FriendGroupInfo{name, false})) return;
                  } else {
                      out.emit("error", {{"text", "group add|rename|delete"}});
                      return;
                  }
                  // Reached only by add, or by rename and delete once their dialog has opened.
                  g.confirmGroup();
              });
}

// Looking at a profile and changing one's own.
void addProfileCommands(CommandTable& table, ConversationClient& client, EventOutput& out) {
    table.add("profile", "profile USER_NUMBER", [&client](const std::string& number) { client.profiles().ask(number); });
    table.add("profile-update", "profile-update FIELD=VALUE ... [sex=F|M] [photo=PATH]",
              [&client, &out](const std::string& arg) {
                  UserDetailsWindow& w = client.detailsWindow();
                  // The window is reopened on the own profile each time; if that profile has not
                  // been fetched yet, the command stops here.
                  w.open(client.profiles().own(), client.ownNumber());
                  if (!w.ownMode() || w.empty()) {
                      out.emit("error", {{"text", "own profile not loaded yet: run profile with your number first"}});
                      return;
                  }
                  std::istringstream words(arg);
                  std::string word;
                  // Words without '=' are skipped and unknown keys do nothing; a value ends at the
                  // next whitespace, so none can contain a space, and sex=F sets female while any
                  // other value clears it.
                  while (words >> word) {
                      auto eq = word.find('=');
                      if (eq == std::string::npos) continue;
                      std::string key = word.substr(0, eq), value = word.substr(eq + 1);
                      if (key == "photo") w.usePhotoFile(value);
                      else if (key == "sex") w.setFemale(value == "F");
                      // Keys are applied in the order given, so a repeated key is set once for
                      // each occurrence.
                      for (const auto& [name, field] : kProfileFields)
                          if (key == name) w.setField(field, value);
                  }
                  // Only a confirmed save is stored and reported; if confirm gives nothing, no
                  // event is printed.
                  if (auto saved = w.confirm()) {
                      client.profiles().setOwn(*saved);
                      out.emit("profile-saved", {{"photo-bytes", std::to_string(saved->photo.size())}});
                  }
              });
}

}  // namespace

// Registers every conversation command; the commands keep references to client and out, so both
// must outlive the table's use.
void AddConversationCommands(CommandTable& table, ConversationClient& client, EventOutput& out) {
    addMessageCommands(table, client, out);
    addFileCommands(table, client, out);
    addPeerCommands(table, client, out);
    addFriendCommands(table, client, out);
    addProfileCommands(table, client, out);
}

}  // namespace orvane::cli
