#pragma once
// The service host's terminal accounts: a SQLite file with one row per terminal (name, sealed
// password, role, kind), and optionally the user accounts of a lumafon-server database, which log in
// under their user number with their password (the net-phone engine does).

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/common/password_vault.h"

namespace quorlan {

struct TerminalAccount {
    std::string name;
    std::string password;
    int role = 1;  // 1 ordinary, 2 and 3 relay terminals
    int kind = 1;  // link type told to others; 10 = service terminal
};

class TerminalStore {
public:
    // Opens (and creates) the store; throws std::runtime_error with a readable message.
    explicit TerminalStore(const std::filesystem::path& file);
    ~TerminalStore();
    TerminalStore(const TerminalStore&) = delete;
    TerminalStore& operator=(const TerminalStore&) = delete;

    // Adds or replaces a terminal.
    void put(const TerminalAccount& account);
    std::optional<TerminalAccount> find(const std::string& name);
    std::vector<TerminalAccount> list();

    // Also accepts the users of a lumafon-server database (users.number, users.password sealed with
    // "<file>.key"); they log in as ordinary terminals.
    void attachAccounts(const std::filesystem::path& serverDatabase);

private:
    std::optional<TerminalAccount> findAccount(const std::string& name);
    sqlite3* db_ = nullptr;
    lumafon::server::PasswordVault seal_;
    sqlite3* accounts_ = nullptr;
    std::optional<lumafon::server::PasswordVault> accountsSeal_;
};

}  // namespace quorlan
