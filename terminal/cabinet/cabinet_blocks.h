#pragma once
// Wire forms of the cabinet: the command blocks of the requests, the three replies (access users,
// listing, change), the listing text, the roots message the service host sends, and the two
// messages between the service host and the storage terminals (share table, logged-in notice).
// Shared by the library, the service host, the storage terminal and their tests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qlterminal/ql_cabinet.h"

namespace qlterminal::cabinet {

using Bytes = std::vector<std::uint8_t>;

// Commands of the command blocks.
enum CabCommand : std::uint32_t {
    CAB_NEW_DIR = 104,
    CAB_RENAME_DIR = 105,
    CAB_DELETE_DIR = 106,
    CAB_ACCESS_USER = 107,
    CAB_LIST_ACCESS = 108,
    CAB_ACCESS_REPLY = 109,
    CAB_LIST = 110,
    CAB_LISTING_REPLY = 111,
    CAB_DELETE_FILE = 112,
    CAB_DOWNLOAD = 113,
    CAB_RENAME_FILE = 115,
    CAB_CHANGE_REPLY = 116,
    CAB_MOVE_DIR = 117,
    CAB_COPY = 118,
    CAB_CUT = 119,
};

inline constexpr std::size_t kNameField = 32, kPathField = 256;
inline constexpr std::size_t kBlockHead = 8;          // command, body length (both BE)
inline constexpr std::size_t kMaxPathLength = 249;    // paths are shorter than 250 characters
inline constexpr std::size_t kMaxListingLine = 511;   // lines of 512 characters or more are skipped

// Body layouts (offsets within the body).
namespace body {
inline constexpr std::size_t TwoPath = 544, OnePath = 288, Access = 321, List = 320;
inline constexpr std::size_t AccessPath = 64, AccessCount = 320, AccessNames = 324;
inline constexpr std::size_t ListingOwner = 32, ListingPath = 96, ListingLength = 352, ListingText = 356;
inline constexpr std::size_t Change = sizeof(CabinetChangeReply);
}  // namespace body

// Body size of a request command; 0 for commands that are not requests.
std::size_t RequestBodySize(std::uint32_t command);

// A parsed command block (any command): the fixed texts of its body are read on demand.
struct Block {
    std::uint32_t command = 0;
    Bytes body;
    std::string text(std::size_t offset, std::size_t width) const;  // "" when outside the body
    std::uint32_t be32(std::size_t offset) const;                   // 0 when outside the body
};
// Splits a block: the total length must be L + 8.
std::optional<Block> ParseBlock(const std::uint8_t* data, std::size_t size);

// Request blocks.
Bytes TwoPathRequest(std::uint32_t command, std::string_view owner, std::string_view path, std::string_view second);
Bytes OnePathRequest(std::uint32_t command, std::string_view owner, std::string_view path);
Bytes AccessUserRequest(std::string_view owner, std::string_view dir, std::string_view terminal, bool add);
Bytes ListRequest(std::string_view self, std::string_view owner, std::string_view dir);

// Fields of a request as the storage terminal reads them.
struct Request {
    std::uint32_t command = 0;
    std::string requester;  // 110 only: the name in the body (the storage uses the sender)
    std::string owner, path, second;
    std::string terminal;   // 107
    bool add = false;       // 107
};
// Parses a request block; nullopt for other commands or a body of the wrong size.
std::optional<Request> ParseRequest(const std::uint8_t* data, std::size_t size);

// Replies.
Bytes AccessReply(std::string_view requester, std::string_view owner, std::string_view dir,
                  const std::vector<std::string>& terminals);
Bytes ListingReply(std::string_view requester, std::string_view owner, std::string_view dir, std::string_view text);
Bytes ChangeReply(const CabinetChangeReply& reply);  // numbers in host order in `reply`

struct AccessList {
    std::string dir;
    std::vector<std::string> terminals;
};
std::optional<AccessList> ParseAccessReply(const Block& b);

struct Listing {
    std::string owner, dir;
    std::string text;
};
std::optional<Listing> ParseListingReply(const Block& b);
std::optional<CabinetChangeReply> ParseChangeReply(const Block& b);  // host order

// One line of a listing text.
struct ListingLine {
    std::string path;
    bool directory = false;
    std::string textA, textB;
};
// The lines of a listing text; long or malformed lines are skipped.
std::vector<ListingLine> ParseListingText(std::string_view text);
std::string ListingTextLine(const ListingLine& line);  // "path\tkind\tA\tB\t\r\n"

// The roots system message (data of a type-6 DataPacket): count at 64, names from 68.
Bytes RootsMessage(const std::vector<std::string>& roots);
std::optional<std::vector<std::string>> ParseRootsMessage(const std::uint8_t* data, std::size_t size);

// Service host ↔ storage terminal, data type 7 (the application data type both sides reserve):
// the storage terminal's share table as (owner, grantee) pairs, and the host's notice of
// logged-in terminals. Both: a kind word, a count, then the fixed 32-byte names.
inline constexpr std::int32_t kStorageDataType = 7;
enum StorageNotice : std::uint32_t { NOTICE_SHARES = 1, NOTICE_LOGGED_IN = 2 };
struct SharePair {
    std::string owner, grantee;
    bool operator<(const SharePair& o) const { return owner != o.owner ? owner < o.owner : grantee < o.grantee; }
    bool operator==(const SharePair& o) const = default;
};
Bytes SharesNotice(const std::vector<SharePair>& pairs);
Bytes LoggedInNotice(const std::vector<std::string>& names);
struct Notice {
    std::uint32_t kind = 0;
    std::vector<SharePair> pairs;     // NOTICE_SHARES
    std::vector<std::string> names;   // NOTICE_LOGGED_IN
};
std::optional<Notice> ParseNotice(const std::uint8_t* data, std::size_t size);
// Share pairs that fit one notice (a system message is at most 64 KiB).
inline constexpr std::size_t kMaxSharePairs = 1000;

// Path helpers for cabinet paths ("\owner\a\b").
std::string OwnerOf(std::string_view path);          // first component, at most 31 characters
std::string ParentOf(std::string_view path);         // "\owner\a" for "\owner\a\b"; "" for a root
std::string LastComponent(std::string_view path);
bool IsAtOrBelow(std::string_view path, std::string_view dir);  // component-wise
bool IsDirectChild(std::string_view path, std::string_view dir);

}  // namespace qlterminal::cabinet
