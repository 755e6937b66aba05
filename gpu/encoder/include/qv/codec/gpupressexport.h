#pragma once

// gpupress is built with hidden visibility; its public interface is marked
// with this.
#define GPUPRESS_API __attribute__((visibility("default")))
