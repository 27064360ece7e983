// With LUMAFON_TEST_STORE=postgresql every server of these tests keeps its store in PostgreSQL; the
// whole program is skipped, saying why, when no PostgreSQL server can be started here.

#include <gtest/gtest.h>

#include "tests/support/postgres_server.h"
#include "tests/support/server_process.h"

namespace {

class StoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!lumafon::test::TestStoreIsPostgres()) return;
        if (auto why = testsupport::PostgresServer::unavailable()) GTEST_SKIP() << "PostgreSQL store: " << *why;
        testsupport::SharedPostgres();
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new StoreEnvironment);

}  // namespace
