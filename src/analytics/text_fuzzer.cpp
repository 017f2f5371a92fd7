// The texts analytics reads from the user's registry and environment: the proxy text (as
// UTF-16 units) and the "AnalyticsEnabled" number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/analytics_enabled.h"
#include "analytics/proxy_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)hlv::analytics::ParseUnsignedCNumber(text);

    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    std::vector<std::string> proxies;
    hlv::analytics::http::SplitProxyText(units, &proxies);
    size_t total = 0;
    for (const std::string& proxy : proxies) total += proxy.size() + 1;
    // Nothing comes out that the 259-byte text did not hold.
    if (total > 260) __builtin_trap();
    return 0;
}
