#pragma once

// Only the public interface of gpureel is exported; the rest stays hidden.
#define GPUREEL_API __attribute__((visibility("default")))
