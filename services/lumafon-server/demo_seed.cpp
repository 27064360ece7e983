#include "services/lumafon-server/demo_seed.h"

#include <chrono>

namespace lumafon::server {

std::int32_t DayNumber(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    auto date = sys_days(year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)});
    auto epoch = sys_days(year_month_day{std::chrono::year(1899), December, std::chrono::day(30)});
    return static_cast<std::int32_t>((date - epoch).count());
}

namespace {

struct DemoUser {
    const char* number;
    const char* nickname;
    const char* sex;
    int birthYear;
    int shortNumber;
    int department;  // 0: not a member
};

constexpr struct {
    int id;
    const char* name;
    int parent;
} kDepartments[] = {
    {1, "总公司", 0},
    {2, "研发部", 1},
    {3, "市场部", 1},
    {4, "客服部", 1},
};

constexpr DemoUser kUsers[] = {
    {"10001", "张伟", "M", 1980, 801, 1},  {"10002", "王芳", "F", 1985, 802, 2},
    {"10003", "李娜", "F", 1990, 803, 2},  {"10004", "刘洋", "M", 1988, 804, 2},
    {"10005", "陈静", "F", 1992, 805, 3},  {"10006", "杨磊", "M", 1983, 806, 3},
    {"10007", "赵敏", "F", 1995, 807, 4},  {"10008", "黄强", "M", 1979, 808, 4},
    {"10009", "周杰", "M", 1991, 809, 0},  {"10010", "吴婷", "F", 1993, 810, 0},
};

std::string departmentName(int id) {
    for (const auto& d : kDepartments)
        if (d.id == id) return d.name;
    return "好友";
}

std::vector<DemoAccount> demoAccounts() {
    std::vector<DemoAccount> out;
    for (const auto& u : kUsers) out.push_back({u.number, u.nickname, departmentName(u.department)});
    return out;
}

}  // namespace

std::vector<DemoAccount> SeedDemo(AccountStore& store) {
    if (store.hasUsers()) return store.findByNumber(kUsers[0].number) ? demoAccounts() : std::vector<DemoAccount>{};
    for (const auto& d : kDepartments) store.addDepartment(d.id, d.name, d.parent);
    std::vector<std::int32_t> ids;
    for (const auto& u : kUsers) {
        NewAccount a;
        a.number = u.number;
        a.password = std::string(kDemoPassword);
        a.nickname = u.nickname;
        a.sex = u.sex;
        a.birthDate = DayNumber(u.birthYear, 6, 1);
        a.shortNumber = u.shortNumber;
        a.balance = 10000;
        if (u.department) a.departmentId = u.department;
        ids.push_back(store.addUser(a));
    }
    // The two outside users are old classmates; one of them also knows the boss.
    const std::string classmates = "同学";
    store.addFriendGroup(ids[8], classmates);
    store.addFriendGroup(ids[9], classmates);
    store.putFriendship(ids[8], ids[9], classmates);
    store.putFriendship(ids[9], ids[8], classmates);
    store.putFriendship(ids[8], ids[0], std::string(kDefaultFriendGroup));
    store.putFriendship(ids[0], ids[8], std::string(kDefaultFriendGroup));
    return demoAccounts();
}

}  // namespace lumafon::server
