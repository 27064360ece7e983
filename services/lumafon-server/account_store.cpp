#include "services/lumafon-server/account_store.h"

#include "services/lumafon-server/postgres_store.h"
#include "services/lumafon-server/sqlite_store.h"

namespace lumafon::server {

bool IsPostgresLocation(const std::string& location) {
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<AccountStore> OpenStore(const std::string& location, PasswordVault vault) {
    if (IsPostgresLocation(location)) return std::make_unique<PostgresStore>(location, vault);
    return std::make_unique<SqliteStore>(location, vault);
}

std::filesystem::path KeyFileFor(const std::string& location) {
    if (IsPostgresLocation(location)) return "lumafon-server.key";
    return PasswordVault::keyFileFor(location);
}

}  // namespace lumafon::server
