/*
 * Keeps one process-wide pump callback, its context and the id of the registering thread under a
 * mutex. PumpMessages runs the pump only on that thread, and never re-entrantly.
 */
#include "terminal/sessions/message_pump.h"

#include <mutex>
#include <thread>

namespace qlterminal {
namespace {

std::mutex gLock;
NVX_UDP_MessagePump gPump = nullptr;
void* gContext = nullptr;
std::thread::id gOwner;
thread_local bool tInPump = false;

}  // namespace

void SetMessagePump(NVX_UDP_MessagePump pump, void* context) {
    std::lock_guard l(gLock);
    gPump = pump;
    gContext = context;
    gOwner = std::this_thread::get_id();
}

void PumpMessages() {
    NVX_UDP_MessagePump pump;
    void* context;
    {
        std::lock_guard l(gLock);
        // Callback and context are copied under the lock and called outside it, so a pump that
        // calls SetMessagePump does not block on the mutex.
        if (!gPump || gOwner != std::this_thread::get_id()) return;
        pump = gPump;
        context = gContext;
    }
    // The flag is thread_local, so a nested call on the same thread returns at once.
    if (tInPump) return;  // a handler that itself waits must not pump again
    tInPump = true;
    pump(context);
    tInPump = false;
}

}  // namespace qlterminal
