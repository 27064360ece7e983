// Pages come from the service's web site; accounts typed by the person end up in addresses.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/pages/page_addresses.h"
#include "client/pages/page_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string page = orvane::PageTextToUtf8(text);
    for (const std::string& source : orvane::PagePictureSources(page))
        if (source.empty()) __builtin_trap();
    orvane::ResolveAddress("http://w.example/a/b.html", text);
    orvane::PageLinkAllowed(text);
    // Whatever the account holds, the query keeps one parameter and the cut keeps whole escapes.
    const std::string address = orvane::TopUpAddress("http://h.example", text);
    const std::string_view query = std::string_view(address).substr(address.find('=') + 1);
    if (address.size() > orvane::kTopUpMaxLength || query.find_first_of("&#= ") != std::string_view::npos)
        __builtin_trap();
    const std::size_t percent = query.rfind('%');
    if (percent != std::string_view::npos && percent + 3 > query.size()) __builtin_trap();
    return 0;
}
