/*
 * Streams sample flags as one 32-bit word in both directions and prints them through the field
 * list that SampleFlags::Fields walks.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/sampleflags.h>

namespace cmaf::box::isobmff {

qv::common::io::InputStream& operator>>(qv::common::io::InputStream& stream, SampleFlags& flags)
{
    uint32_t word = flags.ToUInt32();
    stream >> word;
    // Assigning the word rebuilds the flags from it.
    flags = word;
    return stream;
}

qv::common::io::OutputStream& operator<<(qv::common::io::OutputStream& stream, const SampleFlags& flags)
{
    return stream << flags.ToUInt32();
}

qv::common::util::Logger& operator<<(qv::common::util::Logger& logger, const SampleFlags& flags)
{
    fields::FieldPrinter printer(logger);
    SampleFlags::Fields(flags, printer);
    return logger;
}

} // namespace cmaf::box::isobmff
