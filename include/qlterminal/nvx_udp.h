/* Transport instances, terminals and data (NVX_UDP_*). */
#ifndef QLTERMINAL_NVX_UDP_H
#define QLTERMINAL_NVX_UDP_H

#include <stdint.h>

#include "qlterminal/ql_export.h"

QL_BEGIN_DECLS
QL_END_DECLS

#endif
