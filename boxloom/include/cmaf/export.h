#pragma once

// The library is built with hidden visibility; what it offers to hosts and
// plug-ins is marked with this.
#define BOXLOOM_API __attribute__((visibility("default")))
