// meeting-room-standin: plays the meeting-room program for the client's tests. Started by the
// client as "meeting-room-standin REMOTE INVITER OWN PASSWORD", it appends one line to the file
// named by $STANDIN_RECORD ("start <cwd> <arg1> <arg2> ...") and answers "WHO" on the UDP status
// port $STANDIN_PORT (127.0.0.1) with "1,OWN" until it gets SIGTERM (or after five minutes); once
// the port is open it records "listening PID". When the port is taken it records "port-taken" and ends.

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

int main(int argc, char** argv) {
    const char* recordFile = std::getenv("STANDIN_RECORD");
    const char* portText = std::getenv("STANDIN_PORT");
    if (!recordFile || !portText) {
        std::fprintf(stderr, "meeting-room-standin: STANDIN_RECORD and STANDIN_PORT must be set\n");
        return 2;
    }
    std::ofstream record(recordFile, std::ios::app);
    record << "start " << std::filesystem::current_path().string();
    for (int i = 1; i < argc; ++i) record << ' ' << argv[i];
    record << std::endl;

    std::string own = argc > 3 ? argv[3] : "";
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(std::atoi(portText)));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        record << "port-taken" << std::endl;
        return 1;
    }
    record << "listening " << ::getpid() << std::endl;
    ::alarm(300);  // never outlives a test run that forgot it
    for (;;) {
        char buffer[64];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n == 3 && std::string(buffer, 3) == "WHO") {
            std::string answer = "1," + own;
            ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }
}
