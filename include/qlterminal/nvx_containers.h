/* Hash table and line queue containers (NVXHash_*, NVXLine_*). */
#ifndef QLTERMINAL_NVX_CONTAINERS_H
#define QLTERMINAL_NVX_CONTAINERS_H

#include <stdint.h>

#include "qlterminal/ql_export.h"

QL_BEGIN_DECLS
QL_END_DECLS

#endif
