#include "services/lumafon-server/admin_commands.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "platform/gbk.h"
#include "services/lumafon-server/account_store.h"
#include "services/lumafon-server/postgres_store.h"
#include "services/lumafon-server/sqlite_store.h"

namespace lumafon::server {
namespace {

struct AdminOptions {
    std::string db, store, keyFile;
    // copy-to-postgresql
    std::string target;
    // add-user
    std::string number, password, nickname, sex = "M";
    std::optional<std::int32_t> department;
    std::int32_t shortNumber = 0, balance = 0;
    // add-department
    std::int32_t departmentId = 0, parent = 0;
    std::string departmentName;
    // add-friend
    std::string user, friendNumber, group;
};

// Texts must fit their wire fields (GBK bytes).
void checkWidth(const std::string& what, const std::string& utf8, std::size_t maxBytes) {
    if (platform::gbk::fromUtf8(utf8).size() > maxBytes)
        throw StoreError(what + " is longer than " + std::to_string(maxBytes) + " bytes");
}

std::filesystem::path keyFileOf(const AdminOptions& o, const std::string& location) {
    return o.keyFile.empty() ? KeyFileFor(location) : std::filesystem::path(o.keyFile);
}

// Every row of the SQLite store goes into an empty PostgreSQL database in one transaction. The
// sealed passwords are copied as they are: the nodes on the copy use the SQLite store's key file.
void copyToPostgres(const AdminOptions& o, const std::string& location) {
    if (IsPostgresLocation(location)) throw StoreError("copy-to-postgresql copies from a SQLite store (--db FILE)");
    if (!IsPostgresLocation(o.target)) throw StoreError("the target must be a postgresql:// URI");
    if (!std::filesystem::exists(location)) throw StoreError("no SQLite store " + location);
    const auto keyFile = keyFileOf(o, location);
    auto vault = PasswordVault::open(keyFile, false);
    SqliteStore from(location, vault);
    auto snapshot = from.snapshot();
    PostgresStore to(o.target, vault);
    to.load(snapshot);
    std::cout << "copied " << snapshot.users.size() << " users, " << snapshot.friendships.size() << " friendships and "
              << snapshot.offline.size() << " offline messages; every node needs --key-file "
              << std::filesystem::absolute(keyFile).string() << " (or a copy of it)\n";
}

}  // namespace

std::function<int()> AddAdminCommands(CLI::App& app) {
    auto o = std::make_shared<AdminOptions>();
    auto* admin = app.add_subcommand("admin", "manage accounts and the organisation in the store");
    auto* db = admin->add_option("--db", o->db, "SQLite database file");
    admin->add_option("--store", o->store, "the store: a postgresql:// URI or a SQLite file")->excludes(db);
    admin->add_option("--key-file", o->keyFile, "key that seals the passwords; default as for the server");
    admin->require_subcommand(1);

    auto* addUser = admin->add_subcommand("add-user", "create an account");
    addUser->add_option("NUMBER", o->number, "user number (the login account)")->required();
    addUser->add_option("--password", o->password, "password, at most 20 characters")->required();
    addUser->add_option("--nickname", o->nickname, "nickname")->required();
    addUser->add_option("--department", o->department, "department id: makes the user an organisation member");
    addUser->add_option("--short-number", o->shortNumber, "short number");
    addUser->add_option("--balance", o->balance, "balance in fen");
    addUser->add_option("--sex", o->sex, "F or M")->check(CLI::IsMember({"F", "M"}));

    auto* addDepartment = admin->add_subcommand("add-department", "create a department");
    addDepartment->add_option("ID", o->departmentId, "department id")->required();
    addDepartment->add_option("NAME", o->departmentName, "name")->required();
    addDepartment->add_option("--parent", o->parent, "parent department id (0: none)");

    auto* addFriend = admin->add_subcommand("add-friend", "make two users friends");
    addFriend->add_option("NUMBER", o->user, "user number")->required();
    addFriend->add_option("FRIEND", o->friendNumber, "the friend's user number")->required();
    addFriend->add_option("--group", o->group, "friend group of NUMBER that takes FRIEND");

    auto* configChanged = admin->add_subcommand("config-changed", "tell every logged-in client to log in again");
    auto* listUsers = admin->add_subcommand("list-users", "list the accounts");
    auto* copy = admin->add_subcommand("copy-to-postgresql",
                                       "copy the SQLite store (--db) into an empty PostgreSQL database");
    copy->add_option("URI", o->target, "postgresql://USER:PASSWORD@HOST:PORT/DATABASE")->required();

    return [=]() -> int {
        try {
            const std::string location = o->store.empty() ? o->db : o->store;
            if (location.empty()) throw StoreError("name the store with --db FILE or --store LOCATION");
            if (copy->parsed()) {
                copyToPostgres(*o, location);
                return 0;
            }
            auto opened = OpenStore(location, PasswordVault::open(keyFileOf(*o, location)));
            auto& store = *opened;
            if (addUser->parsed()) {
                if (o->password.empty() || o->password.size() > 20) throw StoreError("the password needs 1 to 20 characters");
                checkWidth("the number", o->number, 20);
                checkWidth("the nickname", o->nickname, 30);
                if (o->department) {
                    bool known = false;
                    for (const auto& d : store.departments()) known |= d.id == *o->department;
                    if (!known) throw StoreError("no department " + std::to_string(*o->department));
                }
                NewAccount a{o->number, o->password, o->nickname, o->sex, 0, o->shortNumber, o->balance, o->department};
                auto id = store.addUser(a);
                std::cout << "user " << o->number << " created (id " << id << ")\n";
            } else if (addDepartment->parsed()) {
                checkWidth("the name", o->departmentName, 20);
                store.addDepartment(o->departmentId, o->departmentName, o->parent);
                std::cout << "department " << o->departmentId << " created\n";
            } else if (addFriend->parsed()) {
                auto a = store.findByNumber(o->user);
                auto b = store.findByNumber(o->friendNumber);
                if (!a) throw StoreError("no user " + o->user);
                if (!b) throw StoreError("no user " + o->friendNumber);
                if (a->id == b->id) throw StoreError("a user cannot be his own friend");
                std::string group = o->group.empty() ? std::string(kDefaultFriendGroup) : o->group;
                checkWidth("the group name", group, 20);
                if (group != kDefaultFriendGroup) store.addFriendGroup(a->id, group);
                store.putFriendship(a->id, b->id, group);
                if (!store.friendship(b->id, a->id)) store.putFriendship(b->id, a->id, std::string(kDefaultFriendGroup));
                std::cout << o->user << " and " << o->friendNumber << " are friends\n";
            } else if (configChanged->parsed()) {
                store.addNotice("config-changed");
                std::cout << "running servers will tell their clients within a few seconds\n";
            } else if (listUsers->parsed()) {
                std::cout << "id\tnumber\tnickname\tdepartment\tshort number\tbalance\n";
                for (const auto& u : store.users()) {
                    std::cout << u.id << '\t' << u.number << '\t' << u.nickname << '\t'
                              << (u.departmentId ? std::to_string(*u.departmentId) : "-") << '\t' << u.shortNumber
                              << '\t' << u.balance << '\n';
                }
            }
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "lumafon-server admin: " << e.what() << '\n';
            return 1;
        }
    };
}

}  // namespace lumafon::server
