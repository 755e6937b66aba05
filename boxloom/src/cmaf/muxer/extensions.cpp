/*
 * Passes extension names and their count to ExtensionManager::GetInstance(), which loads them.
 */
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/extensions.h>

namespace cmaf::muxer {

void LoadCMAFExtensions(const char* const* names, uint32_t count)
{
    ExtensionManager::GetInstance()->Load(names, count);
}

} // namespace cmaf::muxer
