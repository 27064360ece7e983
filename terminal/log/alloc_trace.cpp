/*
 * Wraps malloc, calloc, free and realloc so that each call writes one INFO line through LogFormat
 * with the caller's file, line and pointer values. Allocations and frees can then be paired by
 * address in the log.
 */
#include "terminal/log/alloc_trace.h"

#include <cinttypes>
#include <cstdint>
#include <cstdlib>

#include "terminal/log/log_writer.h"

namespace qlterminal {

namespace {

// Pointers are printed as plain hexadecimal digits at their full width.
constexpr char kMallocLine[] = "NWDBG_malloc:file:%s,line:%d,pointer:%" PRIxPTR;
constexpr char kCallocLine[] = "NWDBG_calloc:file:%s,line:%d,pointer:%" PRIxPTR;
constexpr char kFreeLine[] = "NWDBG_free:file:%s,line:%d,pointer:%" PRIxPTR;
constexpr char kReallocLine[] = "NWDBG_realloc:file:%s,line:%d,pointer1:0x%" PRIxPTR ",pointer2:0x%" PRIxPTR;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

void* NWDBG_malloc(std::size_t size, const char* file, int line) {
    void* block = std::malloc(size);
    LogFormat(kLogInfo, kMallocLine, file, line, address(block));
    return block;
}

void* NWDBG_calloc(std::size_t count, std::size_t size, const char* file, int line) {
    void* block = std::calloc(count, size);
    LogFormat(kLogInfo, kCallocLine, file, line, address(block));
    return block;
}

void NWDBG_free(void* block, const char* file, int line) {
    // Logging before the free keeps this line ahead of any later allocation that gets the same
    // address back.
    LogFormat(kLogInfo, kFreeLine, file, line, address(block));
    std::free(block);
}

void* NWDBG_realloc(void* block, std::size_t size, const char* file, int line) {
    // The old address is taken first because the block may be freed or moved below; a null result
    // is logged as 0.
    const std::uintptr_t old = address(block);
    void* resized = nullptr;
    if (size == 0) {
        std::free(block);
    } else {
        resized = std::realloc(block, size);
        if (resized == nullptr) std::free(block);
    }
    LogFormat(kLogInfo, kReallocLine, file, line, old, address(resized));
    return resized;
}

}  // namespace qlterminal
