// The file service inside one terminal, messages handed to it as the dispatcher would: offers,
// acceptance with resume, blocks and acknowledgements, completion, peers that are not the
// transfer's, time-outs and the bound of the event queue. Workers' passes are run by the test.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "file_test_support.h"
#include "terminal/file/file_service.h"
#include "terminal/transport/data_records.h"
#include "terminal/transport/transport_log.h"
#include "tests/support/packed_field.h"

using namespace qlterminal;
using namespace qlterminal::file;
namespace fs = std::filesystem;

namespace {

// One terminal named alice with bob connected as a peer. mallory has a socket record but no
// connection, so her messages stand for a stranger's. Log output is dropped.
class FileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogSink([](int, const std::string&) {});
        fs::create_directories(dir);
        in.changeIdentity([](Identity& id) { id.name = "alice"; });
        addPeer("bob");
        service = std::make_unique<FileService>(in, false);
        bob.user = "bob";
        mallory.user = "mallory";
    }
    void TearDown() override {
        // The service goes before its files are removed.
        service.reset();
        fs::remove_all(dir);
    }

    void addPeer(const std::string& name) { ASSERT_TRUE(file_test::ConnectPeer(in, name)); }

    // The packet the dispatcher hands over for a file message from `from`.
    int deliver(SocketRecord& from, const Bytes& fileMessage, Bytes* reply = nullptr) {
        Bytes ignored;
        return service->handle(from, file_test::FilePacket(from.user, fileMessage), reply ? *reply : ignored);
    }

    // The file message inside a reply the dispatcher would send.
    static std::optional<ParsedMessage> opened(Bytes& reply, SocketRecord& on) {
        if (reply.empty() || !OpenMessage(reply.data(), reply.size(), on.scrambleKey.data())) return std::nullopt;
        const std::uint32_t n = MessagePayloadLength(reply.data());
        return ParseFileMessage(std::span(reply).subspan(msg::Payload + 8, n - 8));
    }

    // Drains the service's event queue. Each event is a FileMessageHead followed by a body, and
    // bodies the size of a FileRecord are copied into heads when asked. length is reset each round
    // because queryRequest writes a length back.
    std::vector<FileMessageHead> takeEvents(std::vector<FileRecord>* heads = nullptr) {
        std::vector<FileMessageHead> out;
        std::uint8_t buffer[sizeof(FileMessageHead) + sizeof(FileRecord)];
        std::int32_t length = sizeof buffer;
        while (service->queryRequest(buffer, &length) == 0) {
            FileMessageHead h;
            std::memcpy(&h, buffer, sizeof h);
            out.push_back(h);
            if (heads && h.bodyLength == static_cast<std::int32_t>(sizeof(FileRecord))) {
                FileRecord r;
                std::memcpy(&r, buffer + sizeof h, sizeof r);
                heads->push_back(r);
            }
            length = sizeof buffer;
        }
        return out;
    }

    std::vector<std::int32_t> eventTypes() {
        std::vector<std::int32_t> types;
        for (auto& e : takeEvents()) types.push_back(e.type);
        return types;
    }

    // Messages the handler left to be sent after the transport's locks.
    std::vector<std::int32_t> queuedTypes() {
        // Drains the instance's events and keeps the types of file messages carried in SendChannel
        // events, read after the channel record at their front; other events are dropped.
        std::vector<std::int32_t> types;
        for (auto& e : in.takeEvents())
            if (e.kind == EventKind::SendChannel)
                if (auto m = ParseFileMessage(std::span(e.message).subspan(channelrec::Size))) types.push_back(m->type);
        return types;
    }

    FileRecord offeredHead(std::uint64_t size, bool memory = false) {
        return file_test::OfferedHead(kId, "notes.txt", size, memory, 1024, 1024);
    }

    // A MSG_BLOCK for kId whose data is length copies of fill.
    Bytes block(std::uint64_t index, std::size_t length, char fill) {
        std::vector<std::uint8_t> data(length, static_cast<std::uint8_t>(fill));
        return BuildFileMessage(MSG_BLOCK, kId, BlockBody(index, data));
    }

    TransferPtr record() { return service->find(kId); }

    static constexpr const char* kId = "00112233445566778899aabbccddeeff";
    // One folder per test process, shared by the tests that run in it.
    fs::path dir = fs::temp_directory_path() / ("file-service-test-" + std::to_string(getpid()));
    Instance in;
    std::unique_ptr<FileService> service;
    SocketRecord bob, mallory;
};

// 2500 bytes make three blocks, the last one 2500 - 2048 = 452 bytes. States traced below:
// offered, then TRANSFERRING after accept and moveFilePass, ALL_DONE at the last block, CLOSED
// after fileHandlePass, and COMPLETED after moveFilePass.
TEST_F(FileServiceTest, OfferAcceptBlocksAndCompletionOnTheReceivingSide) {
    const FileRecord offered = offeredHead(2500);
    ASSERT_EQ(deliver(bob, BuildFileMessage(MSG_OFFER, kId, HeadToWire(offered))), 1);
    ASSERT_EQ(deliver(bob, BuildFileMessage(MSG_OFFER, kId, HeadToWire(offered))), 1) << "offers repeat";
    std::vector<FileRecord> heads;
    auto events = takeEvents(&heads);
    ASSERT_EQ(events.size(), 1u) << "one offer event for repeated offers";
    EXPECT_EQ(testsupport::Packed(events[0].type), QLFILE_EVENT_OFFER);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_STREQ(heads[0].displayName, "notes.txt");
    EXPECT_EQ(+heads[0].blockCount, 3u);

    FileRecord accept = heads[0];
    const std::string destination = (dir / "kept.txt").string();
    // The destination the receiver chose goes in the accepted head's local path.
    std::snprintf(accept.localPath, sizeof accept.localPath, "%s", destination.c_str());
    ASSERT_EQ(service->accept(&accept), 0);
    ASSERT_TRUE(service->moveFilePass());
    EXPECT_EQ(eventTypes(), std::vector<std::int32_t>{QLFILE_EVENT_ACCEPTED});
    ASSERT_EQ(+record()->head.state, QLFILE_STATE_TRANSFERRING);

    Bytes reply;
    Bytes damaged = block(0, 1024, 'a');
    damaged.back() ^= 0x40;
    EXPECT_LT(deliver(bob, damaged, &reply), 0);
    EXPECT_TRUE(reply.empty()) << "a block with a wrong checksum is not acknowledged";
    EXPECT_EQ(+record()->head.blocksDone, 0u);
    EXPECT_LT(deliver(bob, block(2, 1024, 'c'), &reply), 0) << "the last block carries 2500 - 2048 bytes";
    EXPECT_LT(deliver(mallory, block(0, 1024, 'x'), &reply), 0) << "not the transfer's peer";
    EXPECT_EQ(+record()->head.blocksDone, 0u);

    // Block 2 is acknowledged with index 2 and 3 bits. Bit k stands for block 2 - k, so bit 0
    // (block 2) is set and bit 2 (block 0) is clear, with 0 still first missing.
    ASSERT_EQ(deliver(bob, block(2, 452, 'c'), &reply), 1);
    auto ack = opened(reply, bob);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, MSG_ACK);
    auto a = ParseAck(ack->body);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->firstMissing, 0u);
    EXPECT_EQ(a->index, 2u);
    EXPECT_EQ(a->bits, 3u);
    EXPECT_TRUE(a->received(0));
    EXPECT_FALSE(a->received(2));

    reply.clear();
    ASSERT_EQ(deliver(bob, block(2, 452, 'c'), &reply), 1);
    ack = opened(reply, bob);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, MSG_ACK_ALIVE) << "a block received again is acknowledged without a round-trip sample";

    // Block 0 is taken with nothing queued for later sending.
    ASSERT_EQ(deliver(bob, block(0, 1024, 'a'), &reply), 1);
    EXPECT_TRUE(queuedTypes().empty());
    reply.clear();
    ASSERT_EQ(deliver(bob, block(1, 1024, 'b'), &reply), 1);
    EXPECT_TRUE(reply.empty()) << "the last block is acknowledged only once the file is in place";
    EXPECT_EQ(+record()->head.state, QLFILE_STATE_ALL_DONE);
    EXPECT_TRUE(queuedTypes().empty()) << "the sender hears that it finished only once the file is in place";

    // After the worker's pass the state is CLOSED; moveFilePass then brings COMPLETED and the
    // completed event.
    service->fileHandlePass();
    EXPECT_EQ(+record()->head.state, QLFILE_STATE_CLOSED);
    ASSERT_EQ(deliver(bob, block(1, 1024, 'b'), &reply), 1);
    EXPECT_TRUE(reply.empty()) << "a repeat before the move is not acknowledged either";
    ASSERT_TRUE(service->moveFilePass());
    EXPECT_EQ(+record()->head.state, QLFILE_STATE_COMPLETED);
    EXPECT_EQ(eventTypes(), std::vector<std::int32_t>{QLFILE_EVENT_COMPLETED});
    reply.clear();
    ASSERT_EQ(deliver(bob, block(1, 1024, 'b'), &reply), 1) << "a sender that missed the end sends again";
    ack = opened(reply, bob);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, MSG_ACK_ALIVE);
    EXPECT_EQ(ParseAck(ack->body)->firstMissing, 3u) << "the acknowledgement tells it that everything arrived";
    // Blocks land at their index, 1024 'a', 1024 'b' and 452 'c', even though they arrived in the
    // order 2, 0, 1.
    std::ifstream f(destination, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(f), {}};
    EXPECT_EQ(content, std::string(1024, 'a') + std::string(1024, 'b') + std::string(452, 'c'));
    EXPECT_FALSE(fs::exists(dir / (std::string(kId) + ".tp1")));
}

TEST_F(FileServiceTest, AcceptanceResumesAfterTheJournalsLeadingRun) {
    const FileRecord offered = offeredHead(20 * 1024);
    std::ofstream(dir / (std::string(kId) + ".tp1")) << std::string(10, '1') << std::string(10, '\0');
    std::ofstream(dir / (std::string(kId) + ".tp2")) << std::string(20 * 1024, 'x');
    FileRecord accept = offered;
    std::snprintf(accept.localPath, sizeof accept.localPath, "%s", (dir / "resumed.bin").c_str());
    service->accept(&accept);
    ASSERT_TRUE(service->moveFilePass());
    ASSERT_TRUE(record());
    EXPECT_EQ(+record()->head.firstMissing, 10u);
    EXPECT_EQ(+record()->head.blocksDone, 10u);
    Bytes reply;
    // Index 25 lies beyond the 20 blocks: ignored with 0 rather than refused, and not
    // acknowledged.
    EXPECT_EQ(deliver(bob, block(25, 1024, 'z'), &reply), 0) << "beyond the file";
    EXPECT_TRUE(reply.empty());
}

TEST_F(FileServiceTest, SenderStartsWhereTheReceiverResumesAndOnlyItsPeerMayAnswer) {
    const fs::path source = dir / "source.bin";
    std::ofstream(source, std::ios::binary) << std::string(20 * 1024, 's');
    char id[33] = {};
    // Returns 0 and fills id with 32 characters; offering the same file again gives -5. 20480
    // bytes in 1024-byte blocks make 20.
    ASSERT_EQ(service->requestSendFile(source.c_str(), nullptr, "bob", 0, id), 0);
    EXPECT_EQ(std::strlen(id), 32u);
    EXPECT_EQ(service->requestSendFile(source.c_str(), nullptr, "bob", 0, id), -5) << "the same file again";
    TransferPtr t = service->find(id);
    ASSERT_TRUE(t);
    EXPECT_STREQ(t->head.displayName, "source.bin");
    EXPECT_EQ(+t->head.blockCount, 20u);

    std::uint8_t resume[8];
    PutLE64(resume, 10);
    // Messages from mallory, who is not the transfer's peer, are refused and leave the offer as it
    // was.
    EXPECT_LT(deliver(mallory, BuildFileMessage(MSG_ACCEPT_RESUME, id, resume)), 0);
    EXPECT_LT(deliver(mallory, BuildFileMessage(MSG_ABORT, id, {})), 0);
    EXPECT_EQ(+t->head.state, QLFILE_STATE_OFFERED);
    // A resume point of 10, little-endian, puts next block and blocks done at 10 and raises a
    // resumed event.
    ASSERT_EQ(deliver(bob, BuildFileMessage(MSG_ACCEPT_RESUME, id, resume)), 1);
    EXPECT_EQ(+t->head.state, QLFILE_STATE_TRANSFERRING);
    EXPECT_EQ(+t->head.nextBlock, 10u);
    EXPECT_EQ(+t->head.blocksDone, 10u);
    EXPECT_EQ(eventTypes(), std::vector<std::int32_t>{QLFILE_EVENT_RESUMED});

    // Acknowledgement of block 12 (bits for 12, 11, 10), first missing still 10.
    Bytes ack = AckBody(10, 12, [](std::uint64_t i) { return i == 12 || i == 11; });
    // Blocks 11 and 12 arrive on top of the 10 already done, so blocks done is 12. Next block
    // stays at the first missing, 10.
    ASSERT_EQ(deliver(bob, BuildFileMessage(MSG_ACK, id, ack)), 1);
    EXPECT_EQ(+t->head.blocksDone, 12u);
    EXPECT_EQ(+t->head.nextBlock, 10u);
    // A first missing of 20 equals the block count, so all 20 are done; the next worker pass then
    // finishes the sending side.
    ack = AckBody(20, 19, [](std::uint64_t) { return true; });
    ASSERT_EQ(deliver(bob, BuildFileMessage(MSG_ACK, id, ack)), 1);
    EXPECT_EQ(+t->head.blocksDone, 20u);
    service->fileHandlePass();
    EXPECT_EQ(+t->head.state, QLFILE_STATE_ALL_DONE);
    EXPECT_EQ(eventTypes(), std::vector<std::int32_t>{QLFILE_EVENT_COMPLETED});
}

TEST_F(FileServiceTest, ControlMessagesEndTheTransferWithTheirEvent) {
    struct Case {
        std::int32_t message, event;
        std::uint8_t state;
    } cases[] = {{MSG_REFUSE, QLFILE_EVENT_REFUSED, QLFILE_STATE_STOPPED},
                 {MSG_STOPPED, QLFILE_EVENT_STOPPED, QLFILE_STATE_STOPPED},
                 {MSG_ABORT, QLFILE_EVENT_ABORTED, QLFILE_STATE_FAILED}};
    // Each round offers a new 3000-byte memory file whose bytes carry the message value, so no two
    // rounds send the same data. The message ends the offer with its state and one event, and the
    // same message sent again returns 0.
    for (auto c : cases) {
        char id[33] = {};
        std::vector<std::uint8_t> data(3000, static_cast<std::uint8_t>(c.message));
        ASSERT_EQ(service->requestSendMemFile(data.data(), static_cast<std::int32_t>(data.size()), "bob", id), 0);
        ASSERT_EQ(deliver(bob, BuildFileMessage(c.message, id, {})), 1) << c.message;
        EXPECT_EQ(service->find(id)->head.state, c.state) << c.message;
        EXPECT_EQ(deliver(bob, BuildFileMessage(c.message, id, {})), 0) << c.message << ": only once";
        EXPECT_EQ(eventTypes(), std::vector<std::int32_t>{c.event}) << c.message;
    }
}

TEST_F(FileServiceTest, MemoryFileIsTakenAtOnceAndHeldInMemory) {
    // 1500 bytes: one block of 1024 and one of 476.
    FileRecord offered = offeredHead(1500, true);
    ASSERT_EQ(deliver(bob, BuildFileMessage(MSG_OFFER, kId, HeadToWire(offered))), 1);
    // Memory files need no accept call: the move pass takes the offer and reports it accepted.
    ASSERT_TRUE(service->moveFilePass());
    EXPECT_EQ(eventTypes(), std::vector<std::int32_t>{QLFILE_EVENT_ACCEPTED}) << "no offer event for memory files";
    ASSERT_EQ(deliver(bob, block(0, 1024, 'm')), 1);
    ASSERT_EQ(deliver(bob, block(1, 476, 'n')), 1);
    service->fileHandlePass();
    EXPECT_EQ(eventTypes(), std::vector<std::int32_t>{QLFILE_EVENT_COMPLETED});
    FileRecord* r = nullptr;
    // The completed data is read through the locked record's memory. The lock is released once,
    // and a second unlock gives -1.
    ASSERT_EQ(service->getAndLock(kId, &r), 0);
    ASSERT_NE(+r->memory, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->memory), 1500), std::string(1024, 'm') + std::string(476, 'n'));
    EXPECT_EQ(service->unlock(r), 0);
    EXPECT_EQ(service->unlock(r), -1) << "unlocked once";
}

// A peer's memory files (a gateway's call blocks: ringing, then connected) are taken in the order
// their last blocks came in, whatever their ids and whenever the file worker runs.
TEST_F(FileServiceTest, MemoryFilesCompleteInTheOrderTheirLastBlocksCame) {
    const char* first = "ffffffffffffffffffffffffffffffff";  // after the second one in the table
    const char* second = "00000000000000000000000000000000";
    for (const char* id : {first, second}) {
        const FileRecord offered = file_test::OfferedHead(id, "block", 100, true, 1024, 1024);
        ASSERT_EQ(deliver(bob, BuildFileMessage(MSG_OFFER, id, HeadToWire(offered))), 1);
    }
    // Runs the move pass until it has nothing left, taking both offers; the accepted events are
    // then discarded.
    while (service->moveFilePass()) {
    }
    takeEvents();
    for (const char* id : {first, second})
        ASSERT_EQ(deliver(bob, BuildFileMessage(MSG_BLOCK, id, BlockBody(0, std::vector<std::uint8_t>(100, 'b')))), 1);
    // A single worker pass completes both, and the events follow the order in which the blocks
    // were delivered, first before second.
    service->fileHandlePass();
    const auto events = takeEvents();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) EXPECT_EQ(testsupport::Packed(e.type), QLFILE_EVENT_COMPLETED);
    EXPECT_EQ(std::string(events[0].fileId, 32), first);
    EXPECT_EQ(std::string(events[1].fileId, 32), second);
}

// Each spoiled offer is refused, reported by one failed event with the invalid-offer code, and
// leaves no transfer behind. A blockCount of 1 is too few for 5000 bytes, which take five, and
// carol is not this terminal's name.
TEST_F(FileServiceTest, InvalidOffersAreReportedAndNeverBecomeTransfers) {
    struct Case {
        const char* what;
        void (*spoil)(FileRecord&);
    } cases[] = {
        {"path in the name", [](FileRecord& h) { std::strcpy(h.displayName, "../../.profile"); }},
        {"absolute name", [](FileRecord& h) { std::strcpy(h.displayName, "/etc/cron.d/x"); }},
        {"block count", [](FileRecord& h) { h.blockCount = 1; }},
        {"memory file above 1 MiB",
         [](FileRecord& h) {
             h.memoryFile = 1;
             h.fileSize = QLFILE_MAX_MEMORY_FILE + 1;
             h.blockCount = BlockCountFor(h.fileSize, h.blockSize);
         }},
        {"offer for another terminal", [](FileRecord& h) { std::strcpy(h.receiver, "carol"); }},
    };
    for (auto c : cases) {
        FileRecord h = offeredHead(5000);
        c.spoil(h);
        EXPECT_LT(deliver(bob, BuildFileMessage(MSG_OFFER, kId, HeadToWire(h))), 0) << c.what;
        std::vector<FileRecord> heads;
        auto events = takeEvents(&heads);
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(testsupport::Packed(events[0].type), QLFILE_EVENT_FAILED) << c.what;
        EXPECT_EQ(+heads[0].failureCode, QLFILE_FAIL_INVALID_OFFER) << c.what;
        EXPECT_FALSE(record()) << c.what;
    }
    FileRecord h = offeredHead(5000);
    // mallory is not a connected peer, so her offer is refused and no transfer appears.
    EXPECT_LT(deliver(mallory, BuildFileMessage(MSG_OFFER, kId, HeadToWire(h))), 0) << "sender is not the link's peer";
    EXPECT_FALSE(record());
}

TEST_F(FileServiceTest, EventQueueKeepsAtMost1024) {
    FileRecord h = offeredHead(5000);
    std::strcpy(h.displayName, "a/b");
    // Each offer with a sub-folder name is refused with a failed event; 1100 of them leave the
    // queue at kFileEventLimit.
    for (int i = 0; i < 1100; ++i) deliver(bob, BuildFileMessage(MSG_OFFER, kId, HeadToWire(h)));
    EXPECT_EQ(service->eventCount(), kFileEventLimit);
    std::uint8_t small[10];
    std::int32_t length = sizeof small;
    // A buffer too small for an event gives -1, sets length to the size needed and leaves the
    // event queued.
    EXPECT_EQ(service->queryRequest(small, &length), -1) << "too small a buffer";
    EXPECT_EQ(length, static_cast<std::int32_t>(sizeof(FileMessageHead) + sizeof(FileRecord)));
    EXPECT_EQ(service->eventCount(), kFileEventLimit) << "the event stays queued";
}

TEST_F(FileServiceTest, SilentTransferTimesOutWithAbort) {
    FileRecord offered = offeredHead(5000);
    std::snprintf(offered.localPath, sizeof offered.localPath, "%s", (dir / "slow.bin").c_str());
    service->accept(&offered);
    ASSERT_TRUE(service->moveFilePass());
    takeEvents();
    // Both clocks are moved back, lastActivity by 121 and lastCheck to 0. The worker's next pass
    // then fails the transfer and reports it aborted.
    record()->head.lastActivity -= 121;
    record()->lastCheck = 0;
    service->fileHandlePass();
    EXPECT_EQ(+record()->head.state, QLFILE_STATE_FAILED);
    EXPECT_EQ(eventTypes(), std::vector<std::int32_t>{QLFILE_EVENT_ABORTED});
}

}  // namespace

// A caller waiting in poll hears of every queued event: those queued before it set its eventfd at
// once, each later one as it comes, none after it let go of the descriptor.
TEST_F(FileServiceTest, EventFdCountsTheEventsQueued) {
    FileRecord h = offeredHead(5000);
    std::strcpy(h.displayName, "a/b");  // refused at once with a failed event
    const Bytes offer = BuildFileMessage(MSG_OFFER, kId, HeadToWire(h));
    deliver(bob, offer);
    deliver(bob, offer);
    // Non-blocking, so reading a zero counter fails and pending returns 0. Each successful read
    // returns the count and resets it.
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto pending = [fd] {
        std::uint64_t count = 0;
        return ::read(fd, &count, sizeof count) == sizeof count ? count : 0;
    };
    // Setting the descriptor counts the two events already queued.
    ASSERT_EQ(service->setEventFd(fd), 0);
    EXPECT_EQ(pending(), 2u) << "the events already queued";
    EXPECT_EQ(pending(), 0u);
    // A third event is counted as it is queued and wakes poll.
    deliver(bob, offer);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1) << "readable once an event is queued";
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(takeEvents().size(), 3u);
    // Passing -1 lets the descriptor go, so later events no longer reach it.
    ASSERT_EQ(service->setEventFd(-1), 0);
    deliver(bob, offer);
    EXPECT_EQ(pending(), 0u) << "let go of";
    ::close(fd);
}
