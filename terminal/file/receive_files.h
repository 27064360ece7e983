#pragma once
// The two temporary files of a receiving disk transfer, in the destination's folder: "<id>.tp2"
// holds the data at its final offsets, "<id>.tp1" one byte per block ('1' = on disk) as the resume
// journal. A block's journal byte is written only after its data, so a resumed transfer never
// trusts a block that was not written.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qlterminal::file {

inline constexpr std::uint8_t kBlockDone = '1';

class ReceiveFiles {
public:
    ~ReceiveFiles();
    // Opens or creates the files for a transfer of `size` bytes in blocks of `blockSize`. When both
    // exist (the data file of that size), the journal's done blocks are marked in `states` (one byte
    // per block) and `resumed` is set; a journal of an earlier offer in other blocks is carried over
    // to these blocks when its block size can be told.
    static std::shared_ptr<ReceiveFiles> Open(const std::string& destination, const std::string& fileId,
                                              std::uint64_t size, std::uint32_t blockSize,
                                              std::vector<std::uint8_t>& states, bool& resumed);
    // Writes blocks (index, data) and then their journal bytes. False on a write failure.
    bool write(const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& blocks,
               std::uint32_t blockSize);
    void close();

    static std::string TempPath(const std::string& destination, const std::string& fileId, const char* suffix);
    // Replaces the destination with the data file and deletes the journal.
    static bool MoveIntoPlace(const std::string& destination, const std::string& fileId);

private:
    int data_ = -1, journal_ = -1;
};

}  // namespace qlterminal::file
