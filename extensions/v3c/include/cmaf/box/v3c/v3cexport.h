#pragma once

// The plug-in is built with hidden visibility; the classes it shares with
// hosts and with libboxloom.so are marked with this.
#define VOLUMOD_API __attribute__((visibility("default")))
