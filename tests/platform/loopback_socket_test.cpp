/*
 * Exercises the loopback listener and connection through one round trip, a refused connect, a
 * receive that times out or is cancelled, and a peer that resets the connection. Each test listens
 * on port 0 and then reads port(), which the first test requires to be non-zero. Every blocking
 * call takes an absolute SocketClock deadline. Results come back as SocketStatus values rather
 * than exceptions or signals. The last test swaps the SIGPIPE disposition for its own duration and
 * restores it at the end.
 */
#include "platform/system/loopback_socket.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velmor::platform {
namespace {

using namespace std::chrono_literals;

// Each call reads the clock afresh, so in(2000ms) inside a loop gives every iteration its own two
// seconds rather than sharing one deadline.
SocketClock::time_point in(std::chrono::milliseconds ms) { return SocketClock::now() + ms; }

TEST(LoopbackSocket, ConnectsSendsAndReadsUntilTheOrderlyClose) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.listen(0));
    ASSERT_NE(listener.port(), 0);
    std::thread server([&] {
        LoopbackConnection peer = listener.accept(in(2000ms));
        ASSERT_TRUE(peer.valid());
        std::string got;
        while (got.size() < 5) ASSERT_EQ(peer.receiveSome(got, 16, in(2000ms)), SocketStatus::Ok);
        EXPECT_EQ(got, "hello");
        EXPECT_EQ(peer.sendAll("world", in(2000ms)), SocketStatus::Ok);
    });
    LoopbackConnection client = LoopbackConnection::connectTo(listener.port(), in(2000ms));
    ASSERT_TRUE(client.valid());
    EXPECT_EQ(client.sendAll("hello", in(2000ms)), SocketStatus::Ok);
    std::string reply;
    SocketStatus status;
    // At most 3 bytes per call, so "world" takes at least two Ok reads. Closed is expected only
    // after the server lambda ends and its connection goes out of scope.
    while ((status = client.receiveSome(reply, 3, in(2000ms))) == SocketStatus::Ok) {
    }
    EXPECT_EQ(status, SocketStatus::Closed);
    EXPECT_EQ(reply, "world");
    server.join();
}

TEST(LoopbackSocket, RefusedPortFailsAtOnce) {
    std::uint16_t port = 0;
    {
        // The probe takes a free port and is destroyed at the end of the block, so nothing listens
        // there when the connect is attempted.
        LoopbackListener probe;
        ASSERT_TRUE(probe.listen(0));
        port = probe.port();
    }
    const auto start = SocketClock::now();
    EXPECT_FALSE(LoopbackConnection::connectTo(port, in(5000ms)).valid());
    // The deadline is five seconds but the check allows under one, so a refusal must return at
    // once instead of waiting out the deadline.
    EXPECT_LT(SocketClock::now() - start, 1000ms);
}

TEST(LoopbackSocket, SilentPeerEndsAtTheDeadlineAndCancelWakesAWaiter) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.listen(0));
    LoopbackConnection client = LoopbackConnection::connectTo(listener.port(), in(2000ms));
    LoopbackConnection peer = listener.accept(in(2000ms));
    ASSERT_TRUE(client.valid() && peer.valid());
    std::string buffer;
    const auto start = SocketClock::now();
    EXPECT_EQ(client.receiveSome(buffer, 16, in(150ms)), SocketStatus::TimedOut);
    // 150ms deadline against a 140ms floor: 10ms of slack for clock granularity, while still
    // proving the call waited rather than returning early.
    EXPECT_GE(SocketClock::now() - start, 140ms);

    ReceiveCanceller canceller;
    std::thread cancelLater([&] {
        std::this_thread::sleep_for(50ms);
        canceller.cancel();
    });
    // The ten-second deadline is far past the 50ms sleep, so only the cancel from the other thread
    // can end this wait in time.
    EXPECT_EQ(client.receiveSome(buffer, 16, in(10000ms), &canceller), SocketStatus::Cancelled);
    cancelLater.join();
    EXPECT_TRUE(canceller.cancelled());
    // A cancelled canceller stays cancelled for later waits too.
    EXPECT_EQ(client.receiveSome(buffer, 16, in(10000ms), &canceller), SocketStatus::Cancelled);
    EXPECT_TRUE(buffer.empty());
}

TEST(LoopbackSocket, ResetPeerIsAFailureAndSendingToItRaisesNoSignal) {
    // Sending to a vanished peer must come back as a status; with SIGPIPE at its default this
    // process would die instead.
    struct sigaction previous {};
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    // Default SIGPIPE disposition: if sendAll let the signal through, the test process would die
    // instead of getting Failed.
    sigaction(SIGPIPE, &defaults, &previous);

    LoopbackListener listener;
    ASSERT_TRUE(listener.listen(0));
    LoopbackConnection client = LoopbackConnection::connectTo(listener.port(), in(2000ms));
    LoopbackConnection peer = listener.accept(in(2000ms));
    ASSERT_TRUE(client.valid() && peer.valid());
    peer.resetAndClose();
    std::string buffer;
    EXPECT_EQ(client.receiveSome(buffer, 16, in(2000ms)), SocketStatus::Failed);
    const std::string block(1 << 16, 'x');
    SocketStatus sent = SocketStatus::Ok;
    // The first 64 KiB blocks may still be accepted before the reset is noticed, so sending
    // repeats until a non-Ok status arrives, up to 64 times.
    for (int i = 0; i < 64 && sent == SocketStatus::Ok; ++i) sent = client.sendAll(block, in(2000ms));
    EXPECT_EQ(sent, SocketStatus::Failed);
    sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace velmor::platform
