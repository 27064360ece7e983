// Writes the seed inputs of the audio and terminal fuzz targets from the real encoders: small valid
// inputs of each record kind and a few damaged ones. Usage: fuzz_seed_writer CORPUS_FOLDER (the
// checked-in one is tests/fuzz/corpus); each target's seeds go to CORPUS_FOLDER/<target>/.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "client/media/audio_records.h"
#include "platform/audio/wav_file.h"
#include "protocol/record_codec.h"
#include "terminal/transport/data_records.h"
#include "terminal/transport/packet_format.h"
#include "terminal/transport/session_records.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

fs::path gRoot;

void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(gRoot / target);
    std::ofstream out(gRoot / target / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes cut(Bytes b, std::size_t keep) {
    b.resize(std::min(keep, b.size()));
    return b;
}

Bytes flip(Bytes b, std::size_t at) {
    if (at < b.size()) b[at] ^= 0x5A;
    return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The data of an audio command (the bytes after the code byte).
template <class R>
Bytes audioData(const R& record) {
    auto payload = orvane::EncodePayload(0, record);
    return Bytes(payload.begin() + 1, payload.end());
}

void audioSeeds() {
    using namespace orvane;
    const std::string t = "fuzz_audio_input";
    AudioInvite invite;
    invite.invitedId = 10003;
    invite.inviterId = 10001;
    invite.participants = ChatParticipants::pair(10001, 10003);
    invite.inviterLocal = {"192.168.1.20", 6001};
    invite.inviterPublic = {"203.0.113.7", 40001};
    put(t, "invite", audioData(invite));
    AudioAnswer accept{10001, 10003, true, {"192.168.1.21", 6002}, {"203.0.113.8", 40002}};
    put(t, "answer_accepted", audioData(accept));
    put(t, "answer_refused", audioData(AudioAnswer{10001, 10003, false, {}, {}}));
    put(t, "cancel_or_stop", audioData(AudioNotice{10003, 10001}));
    put(t, "media_timeout", audioData(MediaTimeout{10003, 10001, true, false, true}));
    AudioData speech;
    speech.receiverId = 10003;
    speech.senderId = 10001;
    speech.codedBytes = kAudioCodedBytes;
    for (std::size_t i = 0; i < kAudioCodedBytes; ++i) speech.frames.push_back(static_cast<std::uint8_t>(i * 7));
    const Bytes data = audioData(speech);
    put(t, "speech", data);
    put(t, "speech_missing_its_last_frame", cut(data, data.size() - kAudioFrameBytes));
    Bytes claimsMore = data;
    claimsMore[8] = 0x7F;  // n far past the bytes that follow
    put(t, "speech_claiming_more_than_it_holds", claimsMore);

    // A WAV file of a short tone, whole and with its data chunk cut.
    std::vector<std::int16_t> tone(160);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 16) * 1000 - 8000);
    const fs::path wav = fs::temp_directory_path() / ("fuzz-seed-" + std::to_string(::getpid()) + ".wav");
    platform::audio::WriteWav(wav.string(), tone);
    std::ifstream in(wav, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(wav);
    put(t, "wav_tone", file);
    put(t, "wav_cut_in_its_data", cut(file, file.size() - 101));
    put(t, "wav_damaged_header", flip(file, 22));
}

// The first three bytes choose the stream parser's link and state and the feed size; these seeds
// take a connected service-host link, nothing delivered yet, and feeds of 2,041 bytes.
Bytes streamControl(bool wholeMessages) { return {static_cast<std::uint8_t>(0x03 | (wholeMessages ? 0x10 : 0)), 0, 0xFF}; }

Bytes sealedLongFrames(std::uint16_t command, std::span<const std::uint8_t> payload, std::uint32_t& sequence,
                       std::size_t fragmentSize, bool reversed = false) {
    using namespace qlterminal;
    Bytes message = BuildMessage(sequence, command, payload, nullptr);
    auto frames = BuildLongFrames(message, fragmentSize, 1000);
    if (reversed) std::reverse(frames.begin(), frames.end());
    Bytes out;
    for (auto& f : frames) {
        SetConnectionId(f.data(), "0123456789abcdef");
        SealLongFrame(f.data(), f.size());
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

void streamParserSeeds() {
    using namespace qlterminal;
    const std::string t = "fuzz_terminal_stream_parser";
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    const Bytes data = DataRecord(1, "alice", "bob", text);
    std::uint32_t sequence = 1;
    const Bytes one = sealedLongFrames(COMMAND_DATA, data, sequence, 1400);
    put(t, "data_record_in_one_frame", join({streamControl(false), one}));
    Bytes big(600);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    const Bytes bigRecord = DataRecord(1, "alice", "bob\tcarol", big);
    sequence = 1;
    put(t, "data_record_in_three_fragments", join({streamControl(false), sealedLongFrames(COMMAND_DATA, bigRecord, sequence, 256)}));
    sequence = 1;
    put(t, "fragments_in_reverse_order",
        join({streamControl(false), sealedLongFrames(COMMAND_DATA, bigRecord, sequence, 256, true)}));
    sequence = 1;
    Bytes two = sealedLongFrames(COMMAND_DATA, data, sequence, 1400);
    Bytes three = sealedLongFrames(COMMAND_DATA, data, sequence, 1400);
    put(t, "two_messages_in_sequence", join({streamControl(false), two, three}));
    sequence = 1;
    put(t, "channel_record_short_frame",
        join({streamControl(false), BuildShortFrame(1, shortframe::ChannelBit | 2, ChannelRecord(3, text), nullptr)}));
    sequence = 1;
    put(t, "relayed_whole_message",
        join({streamControl(true), BuildMessage(sequence, COMMAND_DATA_RELAY, RelayRecord("carol", BuildMessage(sequence, COMMAND_DATA, data, nullptr)), nullptr)}));
    // Damaged: a checksum that does not match, a frame cut short, garbage before a good frame.
    put(t, "bad_checksum", join({streamControl(false), flip(one, msg::Checksum)}));
    put(t, "frame_cut_short", join({streamControl(false), cut(one, one.size() - 7)}));
    put(t, "garbage_then_frame", join({streamControl(false), Bytes{0x9F, 0x00, 0x13, 0x37, 0x9F}, one}));
}

// The first three bytes choose the dispatcher's command (index into the target's table), the
// link, state and user, and the own role; the rest is the command's payload.
void dispatcherSeeds() {
    using namespace qlterminal;
    const std::string t = "fuzz_terminal_dispatcher";
    // Indexes into the target's command table, and its link/state/user byte: bit 0 service host,
    // bits 1-3 the state (3 = connected), bit 4 the link's user is the own terminal.
    enum : std::uint8_t {
        Begin = 0, Login = 1, Logoff = 2, Test = 3, Terminals = 4, Query = 5, TransferProxy = 6, BeginLan = 7,
        Data = 8, DataRelay = 9, AddNotify = 10, Channel = 11, Mtu = 12, MtuReply = 13, BeginReply = 14,
        LoginReply = 15, TerminalsReply = 16, TransferProxyReply = 17, BeginReplyLan = 18
    };
    const std::uint8_t hostLink = 0x01 | (3 << 1), peerLink = 0x00 | (3 << 1), role = 1;
    auto seed = [&](const std::string& name, std::uint8_t command, std::uint8_t link, const Bytes& payload) {
        put(t, name, join({Bytes{command, link, role}, payload}));
    };
    const Bytes text = {'h', 'i'};
    const Bytes data = DataRecord(1, "bob", "alice", text);
    seed("data_from_peer", Data, peerLink, data);
    seed("data_from_host", Data, hostLink, DataRecord(6, "host", "alice", text));
    seed("data_with_lengths_that_do_not_add_up", Data, peerLink, cut(data, data.size() - 1));
    seed("channel_record", Channel, peerLink, ChannelRecord(3, text));
    std::uint32_t sequence = 1;
    seed("relay_record", DataRelay, peerLink, RelayRecord("carol", BuildMessage(sequence, COMMAND_DATA, data, nullptr)));
    seed("begin", Begin, peerLink, NamePayload("bob"));
    seed("begin_lan", BeginLan, peerLink, NamePayload("bob"));
    seed("begin_reply", BeginReply, peerLink, NamePayload("bob", "alice"));
    Bytes challenge(kBeginPayloadSize, 0);
    for (std::size_t i = 0; i < 16; ++i) challenge[i] = static_cast<std::uint8_t>(0xA0 + i);
    seed("begin_reply_with_the_login_challenge", BeginReply, 0x01 | (1 << 1), challenge);
    seed("begin_reply_lan", BeginReplyLan, peerLink, NamePayload("bob", "alice"));
    LoginRequest login;
    login.name = "bob";
    login.digest = Md5Of({"bob", "secret"});
    login.localAddress = "10.0.0.2";
    login.localPort = 6001;
    login.role = 1;
    seed("login", Login, peerLink, LoginPayload(login));
    seed("login_cut_short", Login, peerLink, cut(LoginPayload(login), login::Size / 2));
    seed("logoff", Logoff, peerLink, NamePayload("bob"));
    seed("test", Test, peerLink, {});
    seed("request_terminals", Terminals, hostLink, NamePayload("alice"));
    seed("request_transfer_proxy", TransferProxy, hostLink, NamePayload("alice", "bob"));
    // A probe and its answer: a 32-bit size, then that many bytes.
    Bytes probe = {0, 0, 0x04, 0xB0};
    probe.resize(4 + 0x4B0, 0x55);
    seed("mtu_probe", Mtu, peerLink, probe);
    seed("mtu_reply", MtuReply, peerLink, probe);
    seed("mtu_probe_longer_than_it_says", Mtu, peerLink, join({probe, Bytes{1}}));
    TerminalInfo infos[2]{};
    std::strcpy(infos[0].name, "bob");
    std::strcpy(infos[0].publicAddress, "203.0.113.9");
    infos[0].publicPort = 40003;
    std::strcpy(infos[0].lanAddress, "10.0.0.2");
    infos[0].lanPort = 6001;
    infos[0].linkType = 1;
    std::strcpy(infos[0].connectionId, "0123456789abcdef");
    infos[1] = infos[0];
    std::strcpy(infos[1].name, "carol");
    infos[1].linkType = 10;
    const Bytes list = InfoListPayload(infos, 2);
    seed("terminals_reply", TerminalsReply, hostLink, list);
    seed("terminals_reply_cut_in_a_record", TerminalsReply, hostLink, cut(list, list.size() - 100));
    seed("add_notify", AddNotify, hostLink, InfoListPayload(infos, 1));
    seed("transfer_proxy_reply", TransferProxyReply, hostLink, InfoListPayload(infos + 1, 1));
    seed("report_query", Query, hostLink, InfoListPayload(infos, 1));
    // The login answer is the own record as the host sees it, on a link still half open.
    Bytes own(kTerminalInfoSize, 0);
    InfoToWire(infos[0], own.data());
    seed("login_reply", LoginReply, 0x01 | (2 << 1), own);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_writer CORPUS_FOLDER\n");
        return 2;
    }
    gRoot = argv[1];
    audioSeeds();
    streamParserSeeds();
    dispatcherSeeds();
    return 0;
}
