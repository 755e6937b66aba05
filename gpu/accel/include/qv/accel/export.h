#pragma once

// The layer is one shared object, so every symbol a GPU library calls is
// exported and the rest stays hidden.
#define QV_ACCEL_API __attribute__((visibility("default")))
