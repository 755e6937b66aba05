/*
 * Explicitly instantiates TemplateVal for five type and number pairs, so their members are
 * compiled in this file.
 */
#include <cmaf/common/templateval.h>

namespace cmaf::common {

template class TemplateVal<uint32_t, 16>;
template class TemplateVal<uint32_t, 2>;
template class TemplateVal<uint16_t, 8>;
template class TemplateVal<uint16_t, 16>;
template class TemplateVal<uint32_t, 32>;

} // namespace cmaf::common
