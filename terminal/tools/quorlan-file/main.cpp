// quorlan-file: logs a terminal in to quorlan-host and sends a file to another terminal, or
// receives the files other terminals offer, with progress printed.
//
//   quorlan-file send    --host ADDR --port N --name NAME --password P --to PEER FILE
//                        [--display NAME] [--memory] [--retry] [--relay] [--stop-at PERCENT] [--timeout S]
//   quorlan-file receive --host ADDR --port N --name NAME --password P [--into DIR]
//                        [--refuse] [--stop-at PERCENT] [--count N]
//
// Output, one line per step: "login RT", "connect RT", "offer ID SIZE", "progress ID DONE/TOTAL
// PERCENT% KB/s", "event TYPE WORD ID [DETAIL]", "saved ID PATH"; the sender ends with "done ID"
// (exit 0) or "failed ID WORD" (exit 1).

#include <CLI/CLI.hpp>
#include <cstdio>

#include "file_tool.h"

int main(int argc, char** argv) {
    CLI::App app{"quorlan-file: send and receive files between terminals"};
    app.require_subcommand(1);
    quorlan_file::Login login;
    auto addLogin = [&](CLI::App* c) {
        c->add_option("--host", login.host, "quorlan-host address")->capture_default_str();
        c->add_option("--port", login.port, "quorlan-host UDP port")->capture_default_str()->check(CLI::Range(1, 65535));
        c->add_option("--name", login.name, "own terminal name")->required();
        c->add_option("--password", login.password, "own terminal password")->required();
        c->add_option("--local-port", login.localPort, "own UDP port (0: the first free from 6000)")
            ->check(CLI::Range(0, 65535));
    };
    quorlan_file::SendOptions send;
    auto* sendCommand = app.add_subcommand("send", "offer a file to a terminal and send it");
    addLogin(sendCommand);
    sendCommand->add_option("--to", send.to, "receiving terminal")->required();
    sendCommand->add_option("file", send.file, "file to send")->required();
    sendCommand->add_option("--display", send.display, "name shown to the receiver (default: the file's name)");
    sendCommand->add_flag("--memory", send.memory, "send the file as a memory block (at most 1 MiB)");
    sendCommand->add_flag("--retry", send.retry, "offer again when the receiver went away, to resume");
    sendCommand->add_flag("--relay", send.relay, "connect through a relay terminal (quorlan-relay)");
    sendCommand->add_option("--stop-at", send.stopAtPercent, "stop the transfer at this percentage")
        ->check(CLI::Range(0, 100));
    sendCommand->add_option("--timeout", send.timeoutS, "give up after this many seconds");

    quorlan_file::ReceiveOptions receive;
    auto* receiveCommand = app.add_subcommand("receive", "take the files other terminals offer");
    addLogin(receiveCommand);
    receiveCommand->add_option("--into", receive.into, "folder for received files")->capture_default_str();
    receiveCommand->add_flag("--refuse", receive.refuse, "refuse every offer");
    receiveCommand->add_option("--stop-at", receive.stopAtPercent, "stop each transfer at this percentage")
        ->check(CLI::Range(0, 100));
    receiveCommand->add_option("--count", receive.count, "end after this many transfers ended");
    CLI11_PARSE(app, argc, argv);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    UdpInstance* in = quorlan_file::LogIn(login);
    if (!in) return 2;
    const int rc = sendCommand->parsed() ? quorlan_file::RunSend(in, send) : quorlan_file::RunReceive(in, receive);
    NVX_UDP_Destroy(in);
    return rc;
}
