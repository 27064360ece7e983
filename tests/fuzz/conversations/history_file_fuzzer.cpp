// History files as found on disk. The first byte picks the case:
// - odd: the rest is whatever another program or a damaged disk left in the file. It is read into
//   the history page, then a message is appended; the file must still read back with messages.
// - even: a file the store wrote (messages whose texts come from the input) torn at an offset the
//   input chooses, as a crash in the middle of an append leaves it. The next append must keep
//   every whole message before the tear and add its own as the last.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "client/conversations/history_page.h"
#include "client/conversations/history_store.h"

using namespace orvane;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

class TwoPeople final : public ContactDirectory {
public:
    std::int32_t ownId() const override { return 1001; }
    std::string ownAccount() const override { return "1001"; }
    std::string ownName() const override { return "本人"; }
    std::optional<ContactInfo> find(std::int32_t id) const override {
        if (id != 2002) return std::nullopt;
        ContactInfo peer;
        peer.id = id;
        peer.name = "对方 <&>";
        return peer;
    }
};

// A program folder of this process's own, removed when the process ends.
struct ScratchFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fuzz_history_" + std::to_string(::getpid()));
    ScratchFolder() { std::filesystem::create_directories(path); }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& programFolder() {
    static const ScratchFolder folder;
    return folder.path;
}

}  // namespace

namespace {

HistoryMessage messageWith(std::string text) {
    HistoryMessage message;
    message.senderId = 2002;
    message.receiverId = 1001;
    message.sendTime = 46000.5;
    message.text = std::move(text);
    return message;
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const TwoPeople contacts;
    HistoryStore store(programFolder(), contacts);
    require(store.ensureOwnFolder());
    const auto file = store.fileOf(2002);
    const HistoryMessage last = messageWith("最后一条 <b>&amp;</b>");
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    if (data[0] & 1) {
        HistoryPageHtml(ParseHistory(rest));
        writeFile(file, rest);
        require(store.append(last));
        auto entries = ReadHistoryFile(file);
        require(entries && !entries->empty());
        return 0;
    }

    // Messages cut from the input at its zero bytes; the last two bytes choose the tear.
    if (rest.size() < 2) return 0;
    const std::size_t tearChoice = static_cast<std::uint8_t>(rest[rest.size() - 2]) << 8 | static_cast<std::uint8_t>(rest.back());
    std::filesystem::remove(file);
    std::string_view texts = rest.substr(0, rest.size() - 2);
    for (int n = 0; n < 4 && !texts.empty(); ++n) {
        const auto cut = texts.find('\0');
        require(store.append(messageWith(std::string(texts.substr(0, cut)))));
        texts = cut == std::string_view::npos ? std::string_view() : texts.substr(cut + 1);
    }
    std::string written;
    {
        std::ifstream in(file, std::ios::binary);
        written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string torn = written.substr(0, written.empty() ? 0 : tearChoice % (written.size() + 1));
    writeFile(file, torn);
    require(store.append(last));
    auto entries = ReadHistoryFile(file);
    require(entries && !entries->empty());
    require(entries->size() == count(torn, "</Message>") + 1);
    require(entries->back().text == last.text);
    return 0;
}
