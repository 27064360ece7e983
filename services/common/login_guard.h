#pragma once
// Slows down password guessing without locking a real user out for long. Failed logins are
// counted per login name and per address; past a few free failures every further failure bars
// the name (or the address) for a time that doubles with each failure up to a cap, and a name or
// address that has not failed for a while starts afresh. While barred, attempts are refused
// without a password check, so a guesser gets only a few checks a minute however fast he sends.
// The bar on a name does not apply at an address the name has logged in from before, so a
// stranger hammering someone's account does not keep that user out where he usually logs in.
// Memory is bounded: past `maxEntries` names, addresses or known pairs, the stalest gives way.
// Not thread-safe: the owner guards it.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace lumafon::services {

class LoginGuard {
public:
    using Clock = std::chrono::steady_clock;

    struct Rule {
        int freeFailures;                 // failures before the first bar
        std::chrono::seconds firstBar;    // doubled with every further failure ...
        std::chrono::seconds longestBar;  // ... up to this
    };
    // 5 free failures per name, bars of 1 s doubling to 30 s; 20 per address (several users may
    // share one address behind a router), 1 s doubling to 5 min. Forgotten after 15 min.
    static constexpr Rule kNameRule{5, std::chrono::seconds(1), std::chrono::seconds(30)};
    static constexpr Rule kAddressRule{20, std::chrono::seconds(1), std::chrono::seconds(300)};
    static constexpr std::chrono::minutes kForgetAfter{15};
    static constexpr std::size_t kMaxEntries = 65536;

    explicit LoginGuard(Rule nameRule = kNameRule, Rule addressRule = kAddressRule,
                        std::size_t maxEntries = kMaxEntries);

    // How long an attempt for `name` from `address` must still wait; zero when it may be checked.
    Clock::duration wait(const std::string& name, const std::string& address, Clock::time_point now) const;
    // The outcome of a checked attempt.
    void failed(const std::string& name, const std::string& address, Clock::time_point now);
    void succeeded(const std::string& name, const std::string& address, Clock::time_point now);

private:
    struct Failures {
        int count = 0;
        Clock::time_point last{};
        Clock::time_point barredUntil{};
    };
    using Table = std::map<std::string, Failures>;

    static Clock::duration remaining(const Table& table, const std::string& key, Clock::time_point now);
    void count(Table& table, const Rule& rule, const std::string& key, Clock::time_point now);
    void makeRoom(Table& table, Clock::time_point now);

    Rule nameRule_, addressRule_;
    std::size_t maxEntries_;
    Table names_, addresses_;
    std::map<std::string, Clock::time_point> known_;  // "name\naddress" of successful logins, last use
};

}  // namespace lumafon::services
