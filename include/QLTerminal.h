/* libQLTerminal: the terminal library's C interface.
 * Records are packed structs with fixed sizes; handles are opaque and freed by their destroy call.
 * Results are signed 32-bit integers: 0 for success, negative per-call codes for failure. */
#ifndef QLTERMINAL_H
#define QLTERMINAL_H

#include "qlterminal/ql_export.h"
#include "qlterminal/nvx_containers.h"
#include "qlterminal/nvx_log.h"
#include "qlterminal/nvx_udp.h"
#include "qlterminal/ql_file.h"
#include "qlterminal/ql_cabinet.h"
#include "qlterminal/ql_netphone.h"
#include "qlterminal/ql_speech.h"
#include "qlterminal/ql_wave.h"

#endif
