// The header block of an update server's answer. The reader must stop at the empty line that ends
// the block (the body behind it is left alone) or refuse the block, and never take more than its
// line and block limits allow.
#include <cstdint>
#include <cstdlib>

#include "updater/http_headers.h"

using updater::HttpHeaderReader;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HttpHeaderReader reader;
    std::size_t used = 0;
    auto step = HttpHeaderReader::Step::More;
    while (used < size && step == HttpHeaderReader::Step::More) step = reader.feed(static_cast<char>(data[used++]));
    if (step == HttpHeaderReader::Step::Complete) {
        require(data[used - 1] == '\n');
        require(used == 1 || data[used - 2] == '\n' || (data[used - 2] == '\r' && (used == 2 || data[used - 3] == '\n')));
        if (reader.headers().contentLength) require(*reader.headers().contentLength >= 0);
    }
    if (step == HttpHeaderReader::Step::Bad) require(!reader.problem().empty());
    require(reader.feed('\n') == step || step == HttpHeaderReader::Step::More);
    return 0;
}
