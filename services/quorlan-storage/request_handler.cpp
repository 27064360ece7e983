/*
 * Turns one cabinet request block from a peer into an Outcome: a reply block, a file to offer, and
 * whether shares changed. handle parses the block and checks its path through CabinetFolder. It
 * serves list, download and list-access to the owner or to terminals the StorageDb shares with,
 * and every tree-changing command to the owner only. Each refusal goes through refuse, which logs
 * through the optional RefusalLog and answers with a change reply carrying the result code.
 * Uploads bypass handle and use uploadTarget and uploadStored.
 */
#include "request_handler.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace quorlan::storage {

namespace cab = qlterminal::cabinet;

namespace {

template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
    // The field is zeroed first and at most N-1 bytes are copied, so it always ends in NUL; longer
    // text is cut.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

enum class Kind { Missing, Directory, File, Other };

// lstat is used, so a symbolic link is classified as Other and is never followed.
Kind kindOf(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return Kind::Missing;
    if (S_ISDIR(st.st_mode)) return Kind::Directory;
    if (S_ISREG(st.st_mode)) return Kind::File;
    return Kind::Other;
}

const char* commandName(std::uint32_t c) {
    switch (c) {
    case cab::CAB_NEW_DIR: return "new directory";
    case cab::CAB_RENAME_DIR: return "rename directory";
    case cab::CAB_DELETE_DIR: return "delete directory";
    case cab::CAB_ACCESS_USER: return "access user";
    case cab::CAB_LIST_ACCESS: return "list access users";
    case cab::CAB_LIST: return "list";
    case cab::CAB_DELETE_FILE: return "delete file";
    case cab::CAB_DOWNLOAD: return "download";
    case cab::CAB_RENAME_FILE: return "rename file";
    case cab::CAB_MOVE_DIR: return "move directory";
    case cab::CAB_COPY: return "copy";
    case cab::CAB_CUT: return "cut";
    default: return "unknown";
    }
}

}  // namespace

RequestHandler::RequestHandler(CabinetFolder& folder, StorageDb& db, RefusalLog log)
    : folder_(folder), db_(db), log_(std::move(log)) {}

// Builds the change reply used for both successes and refusals; it echoes the request's command
// together with the paths.
Bytes RequestHandler::change(std::uint32_t command, const std::string& owner, const std::string& path,
                             const std::string& second, std::int32_t result) {
    CabinetChangeReply r{};
    setText(r.owner, owner);
    setText(r.path, path);
    setText(r.secondPath, second);
    r.command = static_cast<std::int32_t>(command);
    r.result = result;
    return cab::ChangeReply(r);
}

Outcome RequestHandler::refuse(const std::string& requester, const cab::Request& r, std::int32_t result,
                               const std::string& why) {
    if (log_) log_("Refused " + std::string(commandName(r.command)) + " of [" + r.path + "] from [" + requester + "]: " + why);
    Outcome o;
    o.reply = change(r.command, r.owner, r.path, r.second, result);
    return o;
}

std::optional<CheckedPath> RequestHandler::checked(const std::string& requester, const std::string& path) {
    PathError why = PathError::None;
    auto p = folder_.check(path, &why);
    if (!p && log_) log_("Unsafe path [" + path + "] from [" + requester + "]: " + PathErrorText(why));
    return p;
}

// The owner may always read. Anyone else needs a share at or above the path. When onTheWay is
// given, shares below the path are collected and also allow a listing. For example, the share
// "\alice\a\b" lets its grantee list "\alice" and "\alice\a".
bool RequestHandler::mayRead(const std::string& requester, const CheckedPath& p, std::vector<std::string>* onTheWay) {
    if (requester == p.owner) return true;
    const auto shared = db_.sharedWith(p.owner, requester);
    for (const auto& s : shared)
        if (cab::IsAtOrBelow(p.cabinet, s)) return true;
    if (!onTheWay) return false;
    for (const auto& s : shared)
        if (cab::IsAtOrBelow(s, p.cabinet)) onTheWay->push_back(s);
    return !onTheWay->empty();
}

Outcome RequestHandler::handle(const std::string& requester, const std::uint8_t* data, std::size_t size) {
    auto request = cab::ParseRequest(data, size);
    if (!request) {
        if (log_) log_("Malformed request of " + std::to_string(size) + " bytes from [" + requester + "]");
        Outcome o;
        // If only the block header parses, the reply names the command with empty paths. If even
        // the header fails, no reply is sent.
        if (auto b = cab::ParseBlock(data, size)) o.reply = change(b->command, "", "", "", QLCAB_RESULT_MALFORMED);
        return o;
    }
    const cab::Request& r = *request;
    auto p = checked(requester, r.path);
    if (!p) return refuse(requester, r, QLCAB_RESULT_BAD_PATH, "unsafe path");
    // The owner field must name the path's owner; the storage trusts neither over the sender.
    if (r.owner != p->owner) return refuse(requester, r, QLCAB_RESULT_BAD_PATH, "owner and path disagree");

    const bool owner = requester == p->owner;
    switch (r.command) {
    case cab::CAB_LIST: {
        std::vector<std::string> onTheWay;
        if (!mayRead(requester, *p, &onTheWay)) return refuse(requester, r, QLCAB_RESULT_DENIED, "not shared");
        // Listing one's own root creates the owner folder on first use.
        if (owner && p->parts.empty()) {
            std::error_code ec;
            fs::create_directory(p->local, ec);  // an owner's tree starts empty
        }
        if (kindOf(p->local) != Kind::Directory) return refuse(requester, r, QLCAB_RESULT_NOT_FOUND, "no directory");
        Outcome o;
        // An empty onTheWay means the requester is the owner or a share covers the path, so the
        // full listing is given.
        const bool full = onTheWay.empty();
        o.reply = cab::ListingReply(requester, p->owner, p->cabinet,
                                    folder_.listing(*p, full ? nullptr : &onTheWay, kListingLimit));
        return o;
    }
    case cab::CAB_DOWNLOAD: {
        if (!mayRead(requester, *p, nullptr)) return refuse(requester, r, QLCAB_RESULT_DENIED, "not shared");
        if (kindOf(p->local) != Kind::File) return refuse(requester, r, QLCAB_RESULT_NOT_FOUND, "no file");
        Outcome o;
        o.offer = p->local;
        // Offers carry plain names: the last component of the requester's local path.
        const std::size_t cut = r.second.find_last_of("/\\");
        // For example, a second path of "C:\docs\a.txt" offers "a.txt". An empty result, as with a
        // trailing separator, falls back to the cabinet path's last component.
        o.offerName = cut == std::string::npos ? r.second : r.second.substr(cut + 1);
        if (o.offerName.empty()) o.offerName = cab::LastComponent(p->cabinet);
        return o;
    }
    case cab::CAB_LIST_ACCESS: {
        if (!owner) return refuse(requester, r, QLCAB_RESULT_DENIED, "not the owner");
        // The owner's root is accepted even before its folder exists, since it has no parts.
        if (kindOf(p->local) != Kind::Directory && !p->parts.empty())
            return refuse(requester, r, QLCAB_RESULT_NOT_FOUND, "no directory");
        Outcome o;
        o.reply = cab::AccessReply(requester, p->owner, p->cabinet, db_.grantees(p->cabinet));
        return o;
    }
    default: break;
    }

    // Everything else changes the tree: the owner's alone.
    if (!owner) return refuse(requester, r, QLCAB_RESULT_DENIED, "not the owner");
    std::error_code ec;
    // The owner folder is created first so that parent checks on direct children of the root
    // succeed.
    fs::create_directory(folder_.root() / p->owner, ec);
    Outcome o;
    auto done = [&](const std::string& second = {}) {
        o.reply = change(r.command, p->owner, p->cabinet, second, QLCAB_RESULT_DONE);
        return o;
    };
    // The tree root can be neither created, deleted, renamed nor moved; only sharing it is
    // allowed.
    if (p->parts.empty() && r.command != cab::CAB_ACCESS_USER)
        return refuse(requester, r, QLCAB_RESULT_DENIED, "the root itself");

    switch (r.command) {
    case cab::CAB_NEW_DIR: {
        if (kindOf(p->local.parent_path()) != Kind::Directory) return refuse(requester, r, QLCAB_RESULT_NOT_FOUND, "no parent");
        if (kindOf(p->local) != Kind::Missing) return refuse(requester, r, QLCAB_RESULT_EXISTS, "exists");
        // The earlier existence check means a false return here signals a failure, not an existing
        // directory.
        if (!fs::create_directory(p->local, ec) || ec) return refuse(requester, r, QLCAB_RESULT_FAILED, ec.message());
        return done();
    }
    case cab::CAB_DELETE_DIR:
    case cab::CAB_DELETE_FILE: {
        const Kind want = r.command == cab::CAB_DELETE_DIR ? Kind::Directory : Kind::File;
        if (kindOf(p->local) != want) return refuse(requester, r, QLCAB_RESULT_NOT_FOUND, "not there");
        // For a regular file this removes just the file.
        fs::remove_all(p->local, ec);  // removes links themselves, never what they point to
        if (ec) return refuse(requester, r, QLCAB_RESULT_FAILED, ec.message());
        if (want == Kind::Directory) {
            // Only directories carry shares, so deleting a file leaves the share table untouched.
            db_.dropShares(p->cabinet);
            o.sharesChanged = true;
        }
        return done();
    }
    case cab::CAB_ACCESS_USER: {
        if (kindOf(p->local) != Kind::Directory && !p->parts.empty())
            return refuse(requester, r, QLCAB_RESULT_NOT_FOUND, "no directory");
        PathError why;
        // The grantee must be non-empty, must not be the requester, and must pass check when
        // prefixed with a backslash.
        if (r.terminal.empty() || r.terminal == requester || !folder_.check("\\" + r.terminal, &why))
            return refuse(requester, r, QLCAB_RESULT_MALFORMED, "bad terminal name");
        if (r.add) db_.share(p->cabinet, r.terminal);
        else db_.unshare(p->cabinet, r.terminal);
        o.sharesChanged = true;
        return done();
    }
    case cab::CAB_RENAME_DIR:
    case cab::CAB_RENAME_FILE:
    case cab::CAB_MOVE_DIR:
    case cab::CAB_COPY:
    case cab::CAB_CUT: {
        const bool rename = r.command == cab::CAB_RENAME_DIR || r.command == cab::CAB_RENAME_FILE;
        auto target = checked(requester, r.second);
        if (!target) return refuse(requester, r, QLCAB_RESULT_BAD_PATH, "unsafe target");
        if (target->owner != p->owner) return refuse(requester, r, QLCAB_RESULT_DENIED, "target in another tree");
        const Kind source = kindOf(p->local);
        // Directory renames and moves need a directory and file renames need a file; copy and cut
        // accept whichever kind the source is.
        const Kind need = r.command == cab::CAB_RENAME_DIR || r.command == cab::CAB_MOVE_DIR ? Kind::Directory
                          : r.command == cab::CAB_RENAME_FILE                               ? Kind::File
                                                                                            : source;
        if (source == Kind::Missing || source == Kind::Other || source != need)
            return refuse(requester, r, QLCAB_RESULT_NOT_FOUND, "no source");
        // Renames name the new path; moves, copies and cuts name the directory to put it in.
        std::string destCabinet = target->cabinet;
        fs::path dest = target->local;
        if (!rename) {
            // For example, moving "\alice\a" into "\alice\b" gives "\alice\b\a".
            if (kindOf(target->local) != Kind::Directory) return refuse(requester, r, QLCAB_RESULT_NOT_FOUND, "no target directory");
            const std::string name = cab::LastComponent(p->cabinet);
            destCabinet += "\\" + name;
            dest /= name;
            if (destCabinet.size() > cab::kMaxPathLength) return refuse(requester, r, QLCAB_RESULT_BAD_PATH, "too long");
        } else if (kindOf(target->local.parent_path()) != Kind::Directory || target->parts.empty()) {
            return refuse(requester, r, QLCAB_RESULT_NOT_FOUND, "no target directory");
        }
        if (kindOf(dest) != Kind::Missing) return refuse(requester, r, QLCAB_RESULT_EXISTS, "target exists");
        // For example, moving "\alice\a" into "\alice\a\x" gives "\alice\a\x\a", which lies below
        // the source and is refused.
        if (source == Kind::Directory && cab::IsAtOrBelow(destCabinet, p->cabinet))
            return refuse(requester, r, QLCAB_RESULT_DENIED, "into itself");
        if (r.command == cab::CAB_COPY) {
            // Symbolic links met inside the copied tree are skipped, not copied.
            fs::copy(p->local, dest, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
        } else {
            // Rename, move and cut all use a single rename; both ends are below the same root.
            fs::rename(p->local, dest, ec);
            if (!ec && source == Kind::Directory) {
                // Shares on the moved directory follow it to its new cabinet path, but only after
                // the rename succeeded.
                db_.moveShares(p->cabinet, destCabinet);
                o.sharesChanged = true;
            }
        }
        if (ec) return refuse(requester, r, QLCAB_RESULT_FAILED, ec.message());
        return done(destCabinet);
    }
    default:
        return refuse(requester, r, QLCAB_RESULT_MALFORMED, "unknown command");
    }
}

// Only the owner may upload, only below the tree root, and only into an existing directory. An
// existing regular file at the path is accepted, but any other existing kind is refused. The
// checked local path is returned.
std::optional<fs::path> RequestHandler::uploadTarget(const std::string& sender, const std::string& cabinetPath) {
    auto p = checked(sender, cabinetPath);
    if (!p) return std::nullopt;
    auto no = [&](const char* why) -> std::optional<fs::path> {
        if (log_) log_("Refused upload of [" + cabinetPath + "] from [" + sender + "]: " + why);
        return std::nullopt;
    };
    if (p->owner != sender) return no("not the owner");
    if (p->parts.empty()) return no("the root itself");
    std::error_code ec;
    fs::create_directory(folder_.root() / p->owner, ec);
    if (kindOf(p->local.parent_path()) != Kind::Directory) return no("no directory");
    const Kind k = kindOf(p->local);
    if (k != Kind::Missing && k != Kind::File) return no("not a file");
    // The local path, root included, must fit in 255 bytes.
    if (p->local.string().size() > 255) return no("local path too long");
    return p->local;
}

// Reports a finished upload as a DONE change; the owner is taken from the cabinet path itself.
Bytes RequestHandler::uploadStored(const std::string& cabinetPath) {
    return change(QLCAB_COMMAND_UPLOAD_STORED, cab::OwnerOf(cabinetPath), cabinetPath, "", QLCAB_RESULT_DONE);
}

}  // namespace quorlan::storage
