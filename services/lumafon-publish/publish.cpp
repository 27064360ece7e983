/*
 * Builds and signs the update list for a folder. buildList walks the folder and keeps regular
 * files, leaving out the list, its signature and their .new forms. It sorts the names and writes
 * one section per file with modification time, SHA-256 and executable flag. Any name it cannot
 * list or read is recorded as an error and makes the result not ok. publishFolder signs the text
 * only when buildList succeeded, then moves list and signature into place through .new files and
 * renames. makeKeyPair writes a fresh Ed25519 pair as hex text.
 */
#include "services/lumafon-publish/publish.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "updater/file_list.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
    // The unsigned char cast keeps std::tolower within its defined input range; the lowered name
    // is used only to compare names apart from letter case.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A name the list can carry and the updater will accept unchanged.
bool listable(const std::string& name) {
    // Names are written with "\" between folders, so a backslash inside a name would read as a
    // separator. Leading or trailing spaces, a leading ';' or '#', control characters and anything
    // safeRelativePath rejects are refused too.
    if (name.empty() || name.find('\\') != std::string::npos) return false;
    if (std::isspace(static_cast<unsigned char>(name.front())) || std::isspace(static_cast<unsigned char>(name.back())))
        return false;
    if (name.front() == ';' || name.front() == '#') return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return updater::safeRelativePath(name).has_value();
}

}  // namespace

PublishResult buildList(const fs::path& folder, const std::string& subsys, std::string& text) {
    PublishResult result;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        result.errors.push_back(folder.string() + ": not a folder");
        return result;
    }
    const std::string listName = subsys + ".htm";
    const std::string signatureName = listName + ".sig";
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string name = fs::relative(it->path(), folder, ec).generic_string();
        // generic_string uses '/', so only files directly in `folder` match these names;
        // "sub/NAME.htm" is listed as content.
        if (name == listName || name == signatureName || name == listName + ".new" || name == signatureName + ".new")
            continue;  // the list, its signature and their half-written forms are not content
        names.push_back(name);
    }
    if (ec) result.errors.push_back(folder.string() + ": " + ec.message());
    // Sorting gives the same list text for the same folder contents.
    std::sort(names.begin(), names.end());

    std::vector<std::string> seen;
    text.clear();
    for (const auto& name : names) {
        std::string key = lower(name);
        // Of "A.dll" and "a.dll", the first in sort order ("A.dll") is listed and the second is
        // recorded as an error.
        if (!listable(name) || std::find(seen.begin(), seen.end(), key) != seen.end()) {
            result.errors.push_back(name + ": this name cannot be published (unsafe, or equal to another "
                                           "name apart from letter case)");
            continue;
        }
        seen.push_back(key);
        fs::path path = folder / name;
        auto digest = updater::sha256File(path);
        struct stat st {};
        if (!digest || ::stat(path.c_str(), &st) != 0) {
            result.errors.push_back(name + ": cannot be read");
            continue;
        }
        std::string listed = name;
        // "sub/app.exe" is listed as [sub\app.exe].
        std::replace(listed.begin(), listed.end(), '/', '\\');
        text += "[" + listed + "]\r\n";
        text += "datetime=" + updater::formatListDateTime(st.st_mtim.tv_sec) + "\r\n";
        text += "sha256=" + *digest + "\r\n";
        // Only the owner's execute bit is checked.
        if (st.st_mode & S_IXUSR) text += "executable=1\r\n";
        text += "\r\n";
        ++result.files;
    }
    // Any error, including a walk error, makes the result not ok, however many files were listed.
    result.ok = result.errors.empty();
    return result;
}

PublishResult publishFolder(const fs::path& folder, const std::string& subsys, const updater::Ed25519PrivateKey& key) {
    std::string text;
    PublishResult result = buildList(folder, subsys, text);
    if (!result.ok) return result;
    // The signed text is byte for byte what is written to NAME.htm; the signature is stored as hex
    // plus a newline.
    auto signature = updater::sign(key, text);
    std::string signatureText = updater::toHex(signature.data(), signature.size()) + "\n";
    fs::path list = folder / (subsys + ".htm");
    fs::path sig = folder / (subsys + ".htm.sig");
    // The signature goes first aside, then both in place: a reader never sees a new list with an old
    // signature for long.
    if (!updater::writeTextFile(list.string() + ".new", text) || !updater::writeTextFile(sig.string() + ".new", signatureText)) {
        result.ok = false;
        result.errors.push_back(folder.string() + ": cannot write the list");
        return result;
    }
    std::error_code ec;
    // The signature rename is skipped when the list rename fails, and the remaining .new files
    // stay. The reported path is the list's, whichever rename failed.
    fs::rename(list.string() + ".new", list, ec);
    if (!ec) fs::rename(sig.string() + ".new", sig, ec);
    if (ec) {
        result.ok = false;
        result.errors.push_back(list.string() + ": " + ec.message());
    }
    return result;
}

bool makeKeyPair(const fs::path& privateFile, const fs::path& publicFile, std::string& error) {
    auto key = updater::generatePrivateKey();
    if (!key) {
        error = "no random source";
        return false;
    }
    auto pub = updater::publicKeyOf(*key);
    // The private key is written before the public key; if the public key cannot be written, the
    // private file is left in place.
    if (!updater::writeTextFile(privateFile, updater::toHex(key->data(), key->size()) + "\n", true)) {
        error = privateFile.string() + ": cannot write";
        return false;
    }
    if (!updater::writeTextFile(publicFile, updater::toHex(pub.data(), pub.size()) + "\n")) {
        error = publicFile.string() + ": cannot write";
        return false;
    }
    return true;
}

}  // namespace publish
