/*
 * Tests AutoResetEvent: a successful WaitFor uses up the signal, repeated Sets before a wait still
 * wake only one wait, Reset takes the signal back, the constructor can start the event signalled,
 * and a Set on one thread wakes a wait on another.
 */
#include <qv/accel/event.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using qv::accel::AutoResetEvent;
using std::chrono::milliseconds;

constexpr milliseconds kShortWait{10};
// Long enough never to pass on a loaded machine; a wait that gets its signal
// returns at once.
constexpr milliseconds kLongWait{20000};

TEST(AccelEvent, UnsignalledWaitEndsAtTheTimeout)
{
    AutoResetEvent event;
    EXPECT_FALSE(event.WaitFor(kShortWait));
    // A zero timeout polls and returns at once.
    EXPECT_FALSE(event.WaitFor(milliseconds{0}));
}

TEST(AccelEvent, OneSetWakesOneWait)
{
    AutoResetEvent event;
    event.Set();
    event.Set();
    EXPECT_TRUE(event.WaitFor(milliseconds{0}));
    EXPECT_FALSE(event.WaitFor(kShortWait));
}

TEST(AccelEvent, StartsSignalledWhenAsked)
{
    AutoResetEvent event(true);
    EXPECT_TRUE(event.WaitFor(milliseconds{0}));
    EXPECT_FALSE(event.WaitFor(milliseconds{0}));
}

TEST(AccelEvent, ResetTakesBackTheSignal)
{
    AutoResetEvent event;
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.WaitFor(kShortWait));
}

TEST(ConcurrentAccelEvent, SetOnAnotherThreadWakesTheWaiter)
{
    AutoResetEvent ready;
    AutoResetEvent done;
    std::thread waiter([&] {
        // done is set only if the wait saw the signal, so a timed-out wait fails the main thread's
        // check instead of hanging it.
        if (ready.WaitFor(kLongWait)) {
            done.Set();
        }
    });
    ready.Set();
    EXPECT_TRUE(done.WaitFor(kLongWait));
    waiter.join();
}

}  // namespace
