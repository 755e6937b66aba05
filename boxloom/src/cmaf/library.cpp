#include <cmaf/export.h>
