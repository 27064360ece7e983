/*
 * Supplies the unavailable engine, whose call, answer, hang-up and key requests fail.
 */
#include "netphone_engine.h"

namespace netphone {

std::unique_ptr<NetphoneEngine> makeSystemNetphoneEngine() { return std::make_unique<UnavailableNetphoneEngine>(); }

}  // namespace netphone
