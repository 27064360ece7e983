#pragma once
// The terminal session calls behind the NVX_UDP_* exports.

#include <cstdint>
#include <string>

#include "qlterminal/nvx_udp.h"

namespace qlterminal {

class Instance;

bool ResolveAddress(const std::string& host, std::string& dotted);

int ConnectQuorlan(Instance& in, const char* host, std::uint16_t port, const char* name, const char* password,
                   int role, int extra);
int GetTerminalInfo(Instance& in, const char* name, TerminalQuery* out, std::uint8_t flag);
int ConnectTerminal(Instance& in, const char* name);
int ConnectTerminalByProxy(Instance& in, const char* name);
int ConnectServiceTerminal(Instance& in, int kind, TerminalQuery* out);
int GetTerminalStatus(Instance& in, const char* name);
int GetTerminalIsLAN(Instance& in, const char* name);
int GetConnectedTerminalInfo(Instance& in, const char* name, TerminalInfo* out);
int DisConnectFromTerminal(Instance& in, const std::string& name);
int TerminalShutdown(Instance& in);
// The begin and login phases with the current identity (the caller holds the instance's login lock).
int LoginToHost(Instance& in);
// Logs off from the service host and stops logging in again by itself.
int DisConnectFromQuorlan(Instance& in);
int TerminalNotify(Instance& in, std::uint16_t command, const char* text);

int SendData(Instance& in, const DataPacket* packet);
int SendSystemData(Instance& in, const DataPacket* packet);
int SendP2PData(Instance& in, const DataPacket* packet);
int GetData(Instance& in, std::uint8_t* buffer, std::int32_t* length);
int WaitData(Instance& in, std::int32_t milliseconds);

}  // namespace qlterminal
