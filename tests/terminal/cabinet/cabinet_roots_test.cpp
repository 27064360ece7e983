// The service host's view of the cabinet: which roots a terminal sees.

#include <gtest/gtest.h>

#include "cabinet_roots.h"

// A terminal's own root always comes first when the flag is true. Owners who share with it follow,
// each once. Here alice comes before carol although carol is named first in the table.
TEST(CabinetRoots, OwnRootFirstThenOwnersWhoShareWithIt) {
    quorlan::CabinetRoots roots;
    EXPECT_EQ(roots.rootsFor("store", "bob", true), std::vector<std::string>{"bob"});
    // The duplicate alice→bob pair counts once. The next call gives the same set in another order
    // and without the duplicate, and returns false because nothing changed.
    EXPECT_TRUE(roots.setShares("store", {{"carol", "bob"}, {"alice", "bob"}, {"alice", "bob"}, {"alice", "dave"}}));
    EXPECT_FALSE(roots.setShares("store", {{"alice", "dave"}, {"alice", "bob"}, {"carol", "bob"}})) << "same table";
    EXPECT_EQ(roots.rootsFor("store", "bob", true), (std::vector<std::string>{"bob", "alice", "carol"}));
    // With the flag false the own root is left out, so dave sees only alice, who shares with him.
    EXPECT_EQ(roots.rootsFor("store", "dave", false), std::vector<std::string>{"alice"});
    // Share tables are kept per host. A host with no table gives only the terminal's own root, and
    // forget returns "store" to that state.
    EXPECT_EQ(roots.rootsFor("other", "bob", true), std::vector<std::string>{"bob"});
    roots.forget("store");
    EXPECT_EQ(roots.rootsFor("store", "bob", true), std::vector<std::string>{"bob"});
}

TEST(CabinetRoots, HostDataPayloadIsADataPacketOnTheWire) {
    // Wraps data type 6, the sender name and three payload bytes into one data packet.
    const auto payload = quorlan::HostDataPayload(6, "store", {1, 2, 3});
    quorlan::ReceivedData d;
    ASSERT_TRUE(quorlan::ParseHostData(payload.data(), payload.size(), d));
    EXPECT_EQ(d.dataType, 6);
    EXPECT_EQ(d.sender, "store");
    EXPECT_EQ(d.size, 3u);
    // A payload one byte short is refused instead of being read past its end.
    EXPECT_FALSE(quorlan::ParseHostData(payload.data(), payload.size() - 1, d));
}
