/*
 * Every call reports DXCore as unavailable, whatever hardware kind and workload are asked for.
 */
#include "platform/system/dxcore_adapters.h"

namespace velmor::platform {

DxcoreAdapterQuery queryDxcoreAdapter(std::uint32_t /*hardwareType*/, std::uint32_t /*workload*/) {
    return {{}, "DXCore is unavailable on Linux"};
}

}  // namespace velmor::platform
