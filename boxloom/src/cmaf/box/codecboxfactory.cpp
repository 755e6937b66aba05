#include <cmaf/box/codecboxfactory.h>

namespace cmaf::box::isobmff {

namespace {

// Constant-initialised, so an installation from another file's static
// initialiser finds it ready.
CodecBoxFactoryAccess installed = nullptr;

} // namespace

void InstallCodecBoxFactory(CodecBoxFactoryAccess access)
{
    installed = access;
}

const CodecBoxFactory* GetCodecBoxFactory()
{
    return installed != nullptr ? &installed() : nullptr;
}

} // namespace cmaf::box::isobmff
