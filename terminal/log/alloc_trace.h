#pragma once
// Allocation wrappers that log one INFO line per call with the caller's source file and line, for
// hunting leaks by hand. The library's own paths allocate without them.

#include <cstddef>

namespace qlterminal {

void* NWDBG_malloc(std::size_t size, const char* file, int line);
void* NWDBG_calloc(std::size_t count, std::size_t size, const char* file, int line);
void NWDBG_free(void* block, const char* file, int line);
// Frees the old block when the new size is 0 or when the reallocation fails (and returns null).
void* NWDBG_realloc(void* block, std::size_t size, const char* file, int line);

}  // namespace qlterminal

#define QL_TRACED_MALLOC(size) ::qlterminal::NWDBG_malloc((size), __FILE__, __LINE__)
#define QL_TRACED_CALLOC(count, size) ::qlterminal::NWDBG_calloc((count), (size), __FILE__, __LINE__)
#define QL_TRACED_FREE(block) ::qlterminal::NWDBG_free((block), __FILE__, __LINE__)
#define QL_TRACED_REALLOC(block, size) ::qlterminal::NWDBG_realloc((block), (size), __FILE__, __LINE__)
