// The registry store file is read back on every start of the utilities; whatever a damaged or
// hand-edited file holds must give an error, never a crash, and anything the parser accepts must
// survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/posix/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    platform::registry_store::THive hive;
    try {
        hive = platform::registry_store::ParseHive(text);
    } catch (const platform::ERegistryError&) {
        return 0;
    }
    std::string written = platform::registry_store::SerializeHive(hive, platform::TRegistryRoot::CurrentUser);
    std::string again = platform::registry_store::SerializeHive(platform::registry_store::ParseHive(written),
                                                                platform::TRegistryRoot::CurrentUser);
    if (again != written) {
        std::abort();
    }
    return 0;
}
