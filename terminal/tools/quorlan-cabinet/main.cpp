// quorlan-cabinet: browses and changes the cabinet from a terminal.
//
//   quorlan-cabinet --host ADDR --port N --name NAME --password P [--local-port N] [--timeout S] COMMAND
//
// Commands (cabinet paths are written "\owner\dir\file"; "\" lists the roots):
//   ls PATH            entries below PATH: "d|f SIZE TIME PATH" per line
//   mkdir PATH         rmdir PATH (with everything below it)      rm PATH
//   put LOCAL PATH     get PATH LOCAL
//   mv FROM TO         into TO when TO is a directory, else renamed to TO
//   cp FROM TO         into the directory TO
//   share DIR TERMINAL   unshare DIR TERMINAL   shares DIR
// Exit status 0 on success; otherwise one line "quorlan-cabinet: ..." on standard error and 1
// (2 for a failed login).

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cabinet_tool.h"

namespace {

using quorlan_cabinet::CabinetSession;

// The same bounded read as in the session: a full fixed-width field is read without needing a
// terminator.
std::string textOf(const char* field, std::size_t width) { return std::string(field, ::strnlen(field, width)); }

std::string normalised(std::string path) {
    while (path.size() > 1 && path.back() == '\\') path.pop_back();
    if (path.empty() || path[0] != '\\') throw quorlan_cabinet::Failure{"cabinet paths start with \\: " + path};
    return path;
}

// A path without a second backslash is a root and counts as a directory; anything else must be
// found and not be a file, so a missing path counts as no directory.
bool isDirectory(CabinetSession& s, const std::string& path) {
    if (path.find('\\', 1) == std::string::npos) return true;  // a root
    CabinetEntry e{};
    return s.find(path, e) && e.kind != QLCAB_KIND_FILE;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"quorlan-cabinet: browse and change the cabinet"};
    quorlan_cabinet::Login login;
    int timeoutS = 60;
    app.add_option("--host", login.host, "quorlan-host address")->capture_default_str();
    app.add_option("--port", login.port, "quorlan-host UDP port")->capture_default_str()->check(CLI::Range(1, 65535));
    app.add_option("--name", login.name, "own terminal name")->required();
    app.add_option("--password", login.password, "own terminal password")->required();
    app.add_option("--local-port", login.localPort, "own UDP port (0: the first free from 6000)")->check(CLI::Range(0, 65535));
    app.add_option("--timeout", timeoutS, "seconds to wait for each answer")->capture_default_str()->check(CLI::Range(1, 3600));
    app.require_subcommand(1);
    // Every subcommand writes its positionals into a and b; exactly one subcommand is required, so
    // they always belong to the one being run.
    std::string a, b;
    auto one = [&](const char* name, const char* help, const char* first) {
        auto* c = app.add_subcommand(name, help);
        c->add_option(first, a)->required();
        return c;
    };
    auto two = [&](const char* name, const char* help, const char* first, const char* second) {
        auto* c = one(name, help, first);
        c->add_option(second, b)->required();
        return c;
    };
    auto* ls = one("ls", "list a directory", "PATH");
    auto* mkdir = one("mkdir", "make a directory", "PATH");
    auto* rmdir = one("rmdir", "delete a directory with everything below it", "PATH");
    auto* rm = one("rm", "delete a file", "PATH");
    auto* put = two("put", "upload a file", "LOCAL", "PATH");
    auto* get = two("get", "download a file", "PATH", "LOCAL");
    auto* mv = two("mv", "move into a directory, or rename", "FROM", "TO");
    auto* cp = two("cp", "copy into a directory", "FROM", "TO");
    auto* share = two("share", "let a terminal list and download a directory", "DIR", "TERMINAL");
    auto* unshare = two("unshare", "take a share back", "DIR", "TERMINAL");
    auto* shares = one("shares", "the terminals a directory is shared with", "DIR");
    CLI11_PARSE(app, argc, argv);
    // Line buffering puts each printed line out at once, even when standard output is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Login and cabinet start failures exit with 2; failures of the command itself exit with 1
    // below.
    std::unique_ptr<CabinetSession> session;
    try {
        session = std::make_unique<CabinetSession>(login, timeoutS);
    } catch (const quorlan_cabinet::Failure& f) {
        std::fprintf(stderr, "quorlan-cabinet: %s\n", f.text.c_str());
        return 2;
    }
    CabinetSession& s = *session;
    try {
        if (*ls) {
            const std::string dir = a == "\\" ? a : normalised(a);
            // Refreshes, so the storage terminal is asked again; an empty textA or textB prints as
            // 0 or -, keeping four fields on every line.
            for (const auto& e : s.list(dir, true))
                std::printf("%s %s %s %s\n", e.kind == QLCAB_KIND_FILE ? "f" : "d", e.textA[0] ? e.textA : "0",
                            e.textB[0] ? e.textB : "-", textOf(e.path, sizeof e.path).c_str());
        } else if (*put) {
            // Local paths are made absolute before they reach the library.
            s.upload(std::filesystem::absolute(a).string(), normalised(b));
        } else if (*get) {
            s.download(normalised(a), std::filesystem::absolute(b).string());
        } else if (*shares) {
            for (const auto& n : s.accessUsers(normalised(a))) std::printf("%s\n", n.c_str());
        } else {
            const std::string path = normalised(a);
            if (*mkdir) {
                // Lists the new directory's parent first so the library knows it: \alice\new lists
                // \alice, and \alice itself lists the roots.
                s.list(path.find('\\', 1) == std::string::npos ? "\\" : path.substr(0, path.rfind('\\')));
                s.change("mkdir", 104, path, [&] { return s.request([&](UdpInstance* i) { return QLCab_RequestNewDir(i, path.c_str(), nullptr); }); });
            } else if (*rmdir || *rm) {
                CabinetEntry e{};
                // Finding the path also lists its parent, so the delete request names a known
                // entry.
                if (!s.find(path, e)) throw quorlan_cabinet::Failure{"no such path: " + path};
                if (*rm)
                    s.change("rm", 112, path, [&] { return s.request([&](UdpInstance* i) { return QLCab_RequestDeleteFile(i, path.c_str(), nullptr); }); });
                else
                    s.change("rmdir", 106, path, [&] { return s.request([&](UdpInstance* i) { return QLCab_RequestDeleteDir(i, path.c_str(), nullptr); }); });
            } else if (*share || *unshare) {
                // A subdirectory must be found in its parent's listing; a root only needs the root
                // listing.
                if (path.find('\\', 1) != std::string::npos) {
                    CabinetEntry e{};
                    if (!s.find(path, e)) throw quorlan_cabinet::Failure{"no such directory: " + path};
                } else {
                    s.list("\\");
                }
                // Otherwise unshare was the parsed subcommand.
                const bool add = share->parsed();
                s.change(add ? "share" : "unshare", 107, path, [&] {
                    return s.request([&](UdpInstance* i) {
                        return add ? QLCab_RequestAddDirAccessUser(i, path.c_str(), b.c_str(), nullptr)
                                   : QLCab_RequestDeleteDirAccessUser(i, path.c_str(), b.c_str(), nullptr);
                    });
                });
            } else if (*mv || *cp) {
                const std::string to = normalised(b);
                CabinetEntry from{};
                if (!s.find(path, from)) throw quorlan_cabinet::Failure{"no such path: " + path};
                // Decides between moving into TO and renaming to TO: an existing directory or a
                // root means into, anything else, a missing path included, means rename.
                const bool intoDirectory = isDirectory(s, to);
                if (*cp) {
                    if (!intoDirectory) throw quorlan_cabinet::Failure{"cp: " + to + " is not a directory"};
                    s.change("cp", 118, path, [&] { return s.request([&](UdpInstance* i) { return QLCab_RequestCopyPath(i, path.c_str(), to.c_str(), nullptr); }); });
                } else if (intoDirectory) {
                    // Both the request and the command number awaited follow the kind of FROM.
                    const bool dir = from.kind != QLCAB_KIND_FILE;
                    s.change("mv", dir ? 117 : 119, path, [&] {
                        return s.request([&](UdpInstance* i) {
                            return dir ? QLCab_RequestMoveDir(i, path.c_str(), to.c_str(), nullptr)
                                       : QLCab_RequestCutPath(i, path.c_str(), to.c_str(), nullptr);
                        });
                    });
                } else {
                    // Renaming lists TO's parent so it is known: \alice\a.txt to \alice\b.txt,
                    // with b.txt absent, lists \alice and sends the file rename.
                    s.list(to.substr(0, to.rfind('\\')));
                    const bool dir = from.kind != QLCAB_KIND_FILE;
                    s.change("mv", dir ? 105 : 115, path, [&] {
                        return s.request([&](UdpInstance* i) {
                            return dir ? QLCab_RequestRenameDir(i, path.c_str(), to.c_str(), nullptr)
                                       : QLCab_RequestRenameFile(i, path.c_str(), to.c_str(), nullptr);
                        });
                    });
                }
            }
        }
    } catch (const quorlan_cabinet::Failure& f) {
        std::fprintf(stderr, "quorlan-cabinet: %s\n", f.text.c_str());
        return 1;
    }
    return 0;
}
