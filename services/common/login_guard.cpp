/*
 * Tracks failed logins in two bounded maps, one keyed by name and one by address, plus a map of
 * name and address pairs that have logged in. wait reads the bars in both tables. failed passes
 * each key through count, which grows the bar and makes room through makeRoom. succeeded clears
 * the name's entry and records the pair. No method reads the clock; every call takes `now` from
 * the caller.
 */
#include "services/common/login_guard.h"

#include <algorithm>

namespace lumafon::services {

namespace {

// The newline joins the two parts into the "name\naddress" form that known_ is keyed by.
std::string pairKey(const std::string& name, const std::string& address) { return name + '\n' + address; }

}  // namespace

// A maxEntries of 0 is raised to 1, so after an eviction there is always space for the new entry.
LoginGuard::LoginGuard(Rule nameRule, Rule addressRule, std::size_t maxEntries)
    : nameRule_(nameRule), addressRule_(addressRule), maxEntries_(std::max<std::size_t>(1, maxEntries)) {}

LoginGuard::Clock::duration LoginGuard::remaining(const Table& table, const std::string& key, Clock::time_point now) {
    auto it = table.find(key);
    // A missing entry, or a bar that has already ended, gives zero, so a key with no record never
    // blocks.
    if (it == table.end() || it->second.barredUntil <= now) return Clock::duration::zero();
    return it->second.barredUntil - now;
}

LoginGuard::Clock::duration LoginGuard::wait(const std::string& name, const std::string& address,
                                             Clock::time_point now) const {
    auto byAddress = remaining(addresses_, address, now);
    // For a pair that has logged in before, only the address bar counts; otherwise the longer of
    // the two bars wins.
    if (known_.count(pairKey(name, address))) return byAddress;
    return std::max(byAddress, remaining(names_, name, now));
}

void LoginGuard::count(Table& table, const Rule& rule, const std::string& key, Clock::time_point now) {
    auto it = table.find(key);
    if (it == table.end()) {
        makeRoom(table, now);
        it = table.emplace(key, Failures{}).first;
    }
    Failures& f = it->second;
    // A key that has not failed for kForgetAfter starts counting from zero, so old slips do not
    // lengthen a new bar.
    if (now - f.last > kForgetAfter) f.count = 0;
    f.last = now;
    ++f.count;
    // With kNameRule (5 free, 1 s, 30 s), the 6th failure gives beyond 1 and a 1 s bar, and the
    // 8th gives beyond 3, doubled twice to 4 s. The 11th would reach 32 s and is capped at 30 s.
    // The loop stops at the cap, so long runs of failures cannot overflow `bar`.
    const int beyond = f.count - rule.freeFailures;
    if (beyond <= 0) return;
    auto bar = rule.firstBar;
    for (int i = 1; i < beyond && bar < rule.longestBar; ++i) bar *= 2;
    f.barredUntil = now + std::min(bar, rule.longestBar);
}

void LoginGuard::makeRoom(Table& table, Clock::time_point now) {
    if (table.size() < maxEntries_) return;
    // Entries that would be forgotten anyway go first; only if the table is still full does the
    // single least recently failed entry give way.
    std::erase_if(table, [&](const auto& e) { return now - e.second.last > kForgetAfter; });
    if (table.size() < maxEntries_) return;
    auto stalest = std::min_element(table.begin(), table.end(),
                                    [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    table.erase(stalest);
}

void LoginGuard::failed(const std::string& name, const std::string& address, Clock::time_point now) {
    count(names_, nameRule_, name, now);
    count(addresses_, addressRule_, address, now);
}

void LoginGuard::succeeded(const std::string& name, const std::string& address, Clock::time_point now) {
    // The name starts afresh; the address does not, or a guesser with an account of his own could
    // clear his address between guesses.
    names_.erase(name);
    const std::string key = pairKey(name, address);
    // Only a new pair can evict, and then the pair with the oldest last login goes.
    if (!known_.count(key) && known_.size() >= maxEntries_) {
        auto stalest = std::min_element(known_.begin(), known_.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
        known_.erase(stalest);
    }
    known_[key] = now;
}

}  // namespace lumafon::services
