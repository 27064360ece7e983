// The include graph between the folders of the tree follows the layers: the protocol and the
// servers never reach into the client, and the folders of client/ include each other without a
// circle, the lower ones never the composition root or the front ends above them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kTop = LUMAFON_SOURCE_DIR;

struct Include {
    std::string file;    // relative to the top
    std::string target;  // as written between the quotes
};

// Every quoted include of the C and C++ files below a folder of the tree.
std::vector<Include> IncludesBelow(const std::string& folder) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s+"([^"]+)")re");
    std::vector<Include> found;
    const fs::path root = kTop / folder;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, kInclude))
                found.push_back({fs::relative(entry.path(), kTop).string(), m[1].str()});
    }
    return found;
}

// The folder of client/ a path names ("client/contacts/x.h" -> "contacts"), or "" outside client/.
std::string ClientFolder(const std::string& path) {
    if (path.rfind("client/", 0) != 0) return {};
    const auto end = path.find('/', 7);
    return end == std::string::npos ? std::string{} : path.substr(7, end - 7);
}

TEST(IncludeGraph, NothingBelowTheClientIncludesIt) {
    for (const char* folder : {"platform", "protocol", "terminal", "services", "updater"}) {
        for (const auto& inc : IncludesBelow(folder)) {
            EXPECT_NE(inc.target.rfind("client/", 0), 0u) << inc.file << " includes " << inc.target;
        }
    }
}

TEST(IncludeGraph, TheProtocolUsesOnlyThePlatform) {
    for (const auto& inc : IncludesBelow("protocol")) {
        const bool allowed = inc.target.rfind("protocol/", 0) == 0 || inc.target.rfind("platform/", 0) == 0;
        EXPECT_TRUE(allowed) << inc.file << " includes " << inc.target;
    }
}

// Lower ranks never include higher ones; folders of one rank may include each other, never in a circle.
int Rank(const std::string& folder) {
    static const std::map<std::string, int> kRanks = {
        {"core", 0},  {"contacts", 1}, {"conversations", 1}, {"media", 1}, {"netphone", 1},
        {"pages", 1}, {"session", 2},  {"forms", 3},         {"app", 4},
    };
    const auto it = kRanks.find(folder);
    return it == kRanks.end() ? -1 : it->second;
}

std::map<std::string, std::map<std::string, std::string>> ClientFolderGraph() {
    std::map<std::string, std::map<std::string, std::string>> edges;  // from -> to -> one example
    for (const auto& inc : IncludesBelow("client")) {
        const std::string from = ClientFolder(inc.file), to = ClientFolder(inc.target);
        if (!to.empty() && from != to) edges[from].try_emplace(to, inc.file + " includes " + inc.target);
    }
    return edges;
}

TEST(IncludeGraph, EveryClientFolderHasARank) {
    for (const auto& entry : fs::directory_iterator(kTop / "client")) {
        if (entry.is_directory()) {
            EXPECT_GE(Rank(entry.path().filename().string()), 0) << entry.path();
        }
    }
}

TEST(IncludeGraph, ClientFoldersIncludeOnlyTheirRankOrBelow) {
    for (const auto& [from, targets] : ClientFolderGraph())
        for (const auto& [to, example] : targets) {
            EXPECT_LE(Rank(to), Rank(from)) << example;
        }
}

TEST(IncludeGraph, ClientFoldersIncludeEachOtherWithoutACircle) {
    const auto edges = ClientFolderGraph();
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> circles;
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        state[folder] = 1;
        path.push_back(folder);
        if (const auto it = edges.find(folder); it != edges.end()) {
            for (const auto& [to, example] : it->second) {
                if (state[to] == 1) {
                    std::string circle;
                    for (auto p = std::find(path.begin(), path.end(), to); p != path.end(); ++p) circle += *p + " -> ";
                    circles.push_back(circle + to + " (" + example + ")");
                } else if (state[to] == 0) {
                    visit(to);
                }
            }
        }
        path.pop_back();
        state[folder] = 2;
    };
    for (const auto& [folder, targets] : edges)
        if (state[folder] == 0) visit(folder);
    for (const auto& circle : circles) ADD_FAILURE() << "include circle: " << circle;
}

}  // namespace
