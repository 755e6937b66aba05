#pragma once

// Tests that run an outside tool (ffmpeg, ffprobe, node) skip when it is
// missing on a developer's machine. Under continuous integration (CI set, as
// .ci/run sets it) they fail instead: there a skip would pass unseen.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace testing_support {

// Whether the command runs and succeeds, its output dropped.
inline bool Runs(const std::string& command)
{
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

inline bool UnderContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::string_view(ci) != "false";
}

} // namespace testing_support

// Ends the test (or its SetUp) when `available` is false: skipped, or failed
// under continuous integration. `tool` names what is missing.
#define REQUIRE_TOOL(available, tool)                                                                    \
    do {                                                                                                 \
        if (!(available)) {                                                                              \
            if (testing_support::UnderContinuousIntegration()) {                                         \
                FAIL() << tool << " is missing, and under CI no test may be skipped";                   \
            }                                                                                            \
            GTEST_SKIP() << tool << " is missing (scripts/setup.sh installs it)";                        \
        }                                                                                                \
    } while (false)
