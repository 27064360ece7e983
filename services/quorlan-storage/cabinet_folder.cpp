/*
 * Maps cabinet paths sent by peers to file system paths below one canonical root, and lists
 * directories in the cabinet text format. check splits a backslash-separated path into an owner
 * and its components, validates each with goodComponent, and builds both the normalised cabinet
 * string and the local path. It then walks the existing components with lstat to refuse symbolic
 * links. listing applies the same component rule and lstat, so it shows only entries a peer could
 * name through check.
 */
#include "cabinet_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "terminal/cabinet/cabinet_blocks.h"

namespace quorlan::storage {

namespace cab = qlterminal::cabinet;

const char* PathErrorText(PathError e) {
    switch (e) {
    case PathError::None: return "ok";
    case PathError::Empty: return "empty path";
    case PathError::NotCabinet: return "not a cabinet path";
    case PathError::TooLong: return "path too long";
    case PathError::BadComponent: return "forbidden path component";
    case PathError::ControlCharacter: return "control character in a name";
    case PathError::SymbolicLink: return "symbolic link on the way";
    }
    return "?";
}

CabinetFolder::CabinetFolder(const fs::path& root) {
    std::error_code ec;
    // The root is resolved once here; the lstat walks in check start below it, so links inside the
    // root's own path are never tested.
    root_ = fs::canonical(root, ec);
    if (ec || !fs::is_directory(root_)) throw std::runtime_error("not a folder: " + root.string());
}

namespace {

bool goodComponent(std::string_view c, PathError& why) {
    if (c.empty() || c == "." || c == ".." || c.size() > 255) {
        why = PathError::BadComponent;
        return false;
    }
    for (unsigned char ch : c) {
        if (ch < 0x20 || ch == 0x7f) {
            why = PathError::ControlCharacter;
            return false;
        }
        // '/' would split a component into several local path steps, so it is refused together
        // with ':'.
        if (ch == '/' || ch == ':') {
            why = PathError::BadComponent;
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<CheckedPath> CabinetFolder::check(std::string_view text, PathError* why) const {
    PathError e = PathError::None;
    auto fail = [&](PathError reason) -> std::optional<CheckedPath> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (text.empty()) return fail(PathError::Empty);
    if (text[0] != '\\') return fail(PathError::NotCabinet);
    // The limit counts the whole text, including the leading backslash and any trailing one.
    if (text.size() >= 250) return fail(PathError::TooLong);
    std::string_view rest = text.substr(1);
    // One trailing backslash is dropped, so "\alice\docs\" and "\alice\docs" give the same result.
    // A lone "\" leaves rest empty, and the loop below then refuses its single empty component.
    if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    CheckedPath out;
    std::size_t at = 0;
    bool first = true;
    // Runs once per backslash-separated piece. A doubled backslash produces an empty piece, which
    // goodComponent refuses.
    while (at <= rest.size()) {
        const std::size_t slash = rest.find('\\', at);
        const std::string_view c = rest.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        if (!goodComponent(c, e)) return fail(e);
        if (first) {
            // The owner, the first component, may have at most 31 characters; later components may
            // have up to 255.
            if (c.size() > 31) return fail(PathError::BadComponent);
            out.owner = std::string(c);
            first = false;
        } else {
            out.parts.emplace_back(c);
        }
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    out.cabinet = "\\" + out.owner;
    out.local = root_ / out.owner;
    for (const auto& p : out.parts) {
        out.cabinet += "\\" + p;
        out.local /= p;
    }
    // No existing component may be a symbolic link; a missing one ends the walk (nothing below it
    // exists either).
    fs::path walk = root_ / out.owner;
    struct stat st{};
    // When the owner's folder is missing, nothing below it exists, so the path is returned without
    // walking further.
    if (::lstat(walk.c_str(), &st) != 0) return out;
    if (S_ISLNK(st.st_mode)) return fail(PathError::SymbolicLink);
    for (const auto& p : out.parts) {
        walk /= p;
        // The first missing component ends the walk, because nothing below a missing folder can
        // exist.
        if (::lstat(walk.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode)) return fail(PathError::SymbolicLink);
    }
    if (why) *why = PathError::None;
    return out;
}

bool CabinetFolder::isTransferFile(std::string_view name) {
    // A transfer file name has exactly 32 lowercase hex digits followed by ".tp1" or ".tp2", which
    // makes 36 characters.
    if (name.size() != 36) return false;
    const std::string_view ext = name.substr(32);
    if (ext != ".tp1" && ext != ".tp2") return false;
    return std::all_of(name.begin(), name.begin() + 32,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string CabinetFolder::listing(const CheckedPath& dir, const std::vector<std::string>* only,
                                   std::size_t limit) const {
    std::vector<std::pair<std::string, std::string>> lines;  // sorted by name
    std::error_code ec;
    for (fs::directory_iterator it(dir.local, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isTransferFile(name)) continue;
        PathError why;
        if (!goodComponent(name, why)) continue;  // names a peer could not ask for stay unlisted
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        const bool directory = S_ISDIR(st.st_mode);
        if (!directory && !S_ISREG(st.st_mode)) continue;  // links and specials are not served
        const std::string path = dir.cabinet + "\\" + name;
        // An entry whose cabinet path would exceed the block limit is left out, because a peer
        // could not send that path back.
        if (path.size() > cab::kMaxPathLength) continue;
        if (only) {
            const bool onTheWay = std::any_of(only->begin(), only->end(), [&](const std::string& s) {
                return cab::IsAtOrBelow(s, path);
            });
            // With `only`, a child is kept only if some shared path is at or below it, and only if
            // it is a directory. For example, the share "\alice\a\b" keeps "a" in a listing of
            // "\alice" and hides the files beside it.
            if (!onTheWay || !directory) continue;
        }
        char when[20] = {};
        std::tm tm{};
        const std::time_t t = st.st_mtime;
        // Modification times are written in UTC.
        gmtime_r(&t, &tm);
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        cab::ListingLine line{path, directory, directory ? "0" : std::to_string(st.st_size), when};
        lines.emplace_back(name, cab::ListingTextLine(line));
    }
    // The pairs sort by name first, so lines appear in byte order of the entry names.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& [name, line] : lines) {
        // Stops at the first line that does not fit, even if later lines are shorter. The text
        // never exceeds `limit` and is always a prefix of the sorted listing.
        if (text.size() + line.size() > limit) break;
        text += line;
    }
    return text;
}

}  // namespace quorlan::storage
