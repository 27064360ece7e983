// Login-to-tree time: a real orvane-cli logs in to a real lumafon-server whose organisation holds
// N users, and the time from the login request to the tree showing all N is measured. Prints each
// size's median over a few runs and the ratio of the large size to the small one (the tree is
// rebuilt once per download, not once per entry, so the ratio stays near the size ratio).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "services/lumafon-server/sqlite_store.h"
#include "services/common/password_vault.h"
#include "tests/support/cli_harness.h"
#include "tests/support/files.h"

using namespace std::chrono;
using namespace lumafon::server;

namespace {

// An organisation of `users` members in 20 departments; the first member logs in.
void seed(const std::filesystem::path& db, int users) {
    SqliteStore store(db, PasswordVault::open(PasswordVault::keyFileFor(db)));
    for (int d = 1; d <= 20; ++d) store.addDepartment(d, "部门" + std::to_string(d), d > 4 ? (d % 4) + 1 : 0);
    for (int i = 0; i < users; ++i) {
        NewAccount a;
        a.number = std::to_string(100000 + i);
        a.password = "123456";
        a.nickname = "用户" + std::to_string(i);
        a.departmentId = 1 + i % 20;
        store.addUser(a);
    }
}

// Milliseconds from the login request to the tree holding every user.
double loginToTree(const std::filesystem::path& folder, int port, int users, int run) {
    e2e::CliProcess cli(folder, "cli-" + std::to_string(users) + "-" + std::to_string(run),
                        {"--server", "127.0.0.1:" + std::to_string(port), "--user", "100000", "--password", "123456"});
    if (!cli.waitFor("status", {{"text", "正在登录..."}}, seconds(60))) return -1;
    auto start = steady_clock::now();
    if (!cli.waitFor("tree", {{"users", std::to_string(users)}}, seconds(120))) return -1;
    double ms = duration<double, std::milli>(steady_clock::now() - start).count();
    cli.quit();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    testsupport::TempDir dir;
    std::vector<std::pair<int, double>> medians;
    for (int users : {1000, 10000}) {
        auto folder = dir.path() / std::to_string(users);
        std::filesystem::create_directories(folder);
        auto seedStart = steady_clock::now();
        seed(folder / "server.db", users);
        std::fprintf(stderr, "seeded %d users in %.1f s\n", users,
                     duration<double>(steady_clock::now() - seedStart).count());
        e2e::ServerProcess server(folder);
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) times.push_back(loginToTree(folder, server.port(), users, r));
        std::sort(times.begin(), times.end());
        double median = times[times.size() / 2];
        std::printf("login-to-tree %5d contacts: median %.1f ms (min %.1f, max %.1f, %d runs)\n", users, median,
                    times.front(), times.back(), runs);
        medians.emplace_back(users, median);
    }
    std::printf("ratio 10000/1000: %.2f (size ratio 10.00)\n", medians[1].second / medians[0].second);
    return 0;
}
