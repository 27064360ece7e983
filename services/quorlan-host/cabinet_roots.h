#pragma once
// The service host's part of the cabinet: which roots each terminal may see (its own, on the
// cabinet's storage terminal, and those of owners who share a directory with it), learnt from the
// share tables the storage terminals send; and the data packets the host sends for it: the roots
// message (data type 6, sent in the name of the storage terminal) and the logged-in notice that
// tells a storage terminal whom to offer waiting offline files to.

#include <map>
#include <string>
#include <vector>

#include "terminal/cabinet/cabinet_blocks.h"

namespace quorlan {

class CabinetRoots {
public:
    // A storage terminal's whole share table (replaces the earlier one); true when it changed.
    bool setShares(const std::string& storage, std::vector<qlterminal::cabinet::SharePair> pairs);
    void forget(const std::string& storage);

    // The roots `terminal` sees on `storage`: its own when `ownRoot`, then every owner who shares
    // a directory with it there (sorted, without repeats).
    std::vector<std::string> rootsFor(const std::string& storage, const std::string& terminal, bool ownRoot) const;

private:
    std::map<std::string, std::vector<qlterminal::cabinet::SharePair>> shares_;  // by storage terminal
};

// The payload of COMMAND_DATA as the host sends it (numbers big-endian): data type, sender name,
// an empty names field, and the data.
qlterminal::cabinet::Bytes HostDataPayload(std::int32_t dataType, const std::string& sender,
                                           const qlterminal::cabinet::Bytes& data);

// A DataPacket received in COMMAND_DATA (wire form): its type, sender and data, if it is whole.
struct ReceivedData {
    std::int32_t dataType = 0;
    std::string sender;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
bool ParseHostData(const std::uint8_t* payload, std::size_t size, ReceivedData& out);

}  // namespace quorlan
