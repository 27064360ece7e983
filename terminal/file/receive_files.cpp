#include "terminal/file/receive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "terminal/file/file_message.h"

namespace qlterminal::file {

namespace {

bool writeAll(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t offset) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
        offset += static_cast<std::uint64_t>(w);
    }
    return true;
}

// The block size of an earlier offer of the same file whose journal holds `count` bytes: the one
// size a sender chooses (a multiple of 256 within the block limits) that gives that count; 0 when
// none or several do. A sender picks its block size from the link's measured MTU, so an offer made
// again on a fresh link may come with other blocks than the journal's.
std::uint32_t earlierBlockSize(std::uint64_t size, std::uint64_t count) {
    std::uint32_t found = 0;
    for (std::uint32_t b = kMinBlockSize; b <= kMaxBlockSize; b += 256) {
        if (BlockCountFor(size, b) != count) continue;
        if (found) return 0;
        found = b;
    }
    return found;
}

// Reads the journal's `count` bytes; false on a short read.
bool readJournal(int fd, std::uint64_t count, std::vector<std::uint8_t>& out) {
    out.assign(count, 0);
    std::uint64_t at = 0;
    std::vector<std::uint8_t> chunk(1 << 16);
    while (at < count) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), count - at));
        if (pread(fd, chunk.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return false;
        for (std::size_t i = 0; i < n; ++i) out[at + i] = chunk[i] == kBlockDone ? kBlockDone : 0;
        at += n;
    }
    return true;
}

}  // namespace

ReceiveFiles::~ReceiveFiles() { close(); }

void ReceiveFiles::close() {
    if (data_ >= 0) ::close(data_);
    if (journal_ >= 0) ::close(journal_);
    data_ = journal_ = -1;
}

std::string ReceiveFiles::TempPath(const std::string& destination, const std::string& fileId, const char* suffix) {
    const auto slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    return folder + fileId + suffix;
}

std::shared_ptr<ReceiveFiles> ReceiveFiles::Open(const std::string& destination, const std::string& fileId,
                                                 std::uint64_t size, std::uint32_t blockSize,
                                                 std::vector<std::uint8_t>& states, bool& resumed) {
    auto f = std::make_shared<ReceiveFiles>();
    const std::string dataPath = TempPath(destination, fileId, ".tp2");
    const std::string journalPath = TempPath(destination, fileId, ".tp1");
    struct stat ds{}, js{};
    const bool bothExist = stat(dataPath.c_str(), &ds) == 0 && stat(journalPath.c_str(), &js) == 0 &&
                           S_ISREG(ds.st_mode) && S_ISREG(js.st_mode);
    f->data_ = ::open(dataPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    f->journal_ = ::open(journalPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (f->data_ < 0 || f->journal_ < 0) return nullptr;
    const std::uint64_t blockCount = BlockCountFor(size, blockSize);
    states.assign(blockCount, 0);
    resumed = false;
    if (bothExist && static_cast<std::uint64_t>(ds.st_size) == size) {
        const auto journalCount = static_cast<std::uint64_t>(js.st_size);
        if (journalCount == blockCount) {
            if (!readJournal(f->journal_, blockCount, states)) return nullptr;
            resumed = true;
        } else if (const std::uint32_t earlier = earlierBlockSize(size, journalCount); earlier && blockSize) {
            // The data file holds bytes at their places, so the earlier blocks carry over: a block of
            // the new size is done when every byte of it lay in a done earlier block.
            std::vector<std::uint8_t> old;
            if (!readJournal(f->journal_, journalCount, old)) return nullptr;
            for (std::uint64_t i = 0; i < blockCount; ++i) {
                const std::uint64_t first = i * blockSize, end = std::min<std::uint64_t>(first + blockSize, size);
                bool done = true;
                for (std::uint64_t j = first / earlier; done && j <= (end - 1) / earlier; ++j) done = old[j] == kBlockDone;
                if (done) states[i] = kBlockDone;
            }
            if (ftruncate(f->journal_, static_cast<off_t>(blockCount)) != 0 ||
                !writeAll(f->journal_, states.data(), states.size(), 0))
                return nullptr;
            resumed = true;
        }
    }
    if (!resumed && (ftruncate(f->journal_, 0) != 0 || ftruncate(f->journal_, static_cast<off_t>(blockCount)) != 0))
        return nullptr;
    if (ftruncate(f->data_, static_cast<off_t>(size)) != 0) return nullptr;
    return f;
}

bool ReceiveFiles::write(const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& blocks,
                         std::uint32_t blockSize) {
    if (data_ < 0 || journal_ < 0) return false;
    for (const auto& [index, bytes] : blocks)
        if (!writeAll(data_, bytes.data(), bytes.size(), index * blockSize)) return false;
    // Journal bytes only once the data is written; runs of neighbouring blocks go in one write.
    std::vector<std::uint64_t> indices;
    indices.reserve(blocks.size());
    for (const auto& b : blocks) indices.push_back(b.first);
    std::sort(indices.begin(), indices.end());
    const std::vector<std::uint8_t> ones(indices.size(), kBlockDone);
    for (std::size_t i = 0; i < indices.size();) {
        std::size_t j = i + 1;
        while (j < indices.size() && indices[j] == indices[j - 1] + 1) ++j;
        if (!writeAll(journal_, ones.data(), j - i, indices[i])) return false;
        i = j;
    }
    return true;
}

bool ReceiveFiles::MoveIntoPlace(const std::string& destination, const std::string& fileId) {
    ::unlink(destination.c_str());
    if (::rename(TempPath(destination, fileId, ".tp2").c_str(), destination.c_str()) != 0) return false;
    ::unlink(TempPath(destination, fileId, ".tp1").c_str());
    return true;
}

}  // namespace qlterminal::file
