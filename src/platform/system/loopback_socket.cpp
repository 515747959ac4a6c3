#include "platform/system/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velmor::platform {
namespace {

// Ready tells the caller to retry its system call, so statusOf never has to translate it.
enum class WaitResult : std::uint8_t { Ready, TimedOut, Cancelled, Failed };

// Rounds up, so 1.2 ms left gives 2 and a wait never ends just short of the deadline. Past
// deadlines give 0, which makes poll return at once. The 60000 ms cap means a far deadline is
// rechecked by the loop at least once a minute.
int millisecondsUntil(SocketClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SocketClock::now()).count();
    if (left <= 0) return 0;
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Waits until fd is ready for `events`, the deadline passes or the canceller fires. Signals that
// interrupt the wait restart it with the time that is left.
WaitResult waitFor(int fd, short events, SocketClock::time_point deadline, const ReceiveCanceller* canceller) {
    for (;;) {
        // Returns at once if already cancelled, without polling the socket.
        if (canceller != nullptr && canceller->cancelled()) return WaitResult::Cancelled;
        pollfd fds[2] = {};
        fds[0].fd = fd;
        fds[0].events = events;
        nfds_t count = 1;
        // The eventfd goes in a second slot so that cancel() from another thread wakes this poll.
        if (canceller != nullptr) {
            fds[1].fd = canceller->pollDescriptor();
            fds[1].events = POLLIN;
            count = 2;
        }
        const int timeout = millisecondsUntil(deadline);
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        // Cancellation is checked before readiness, so when both are pending the cancel wins.
        if (count == 2 && (fds[1].revents & POLLIN) != 0) return WaitResult::Cancelled;
        // Any revents counts as ready, including POLLERR or POLLHUP; the caller's next system call
        // then reports the real error or the close.
        if (ready > 0 && fds[0].revents != 0) return WaitResult::Ready;
        // A poll that timed out on the 60-second cap before the deadline goes round again.
        if (SocketClock::now() >= deadline) return WaitResult::TimedOut;
    }
}

SocketStatus statusOf(WaitResult wait) {
    switch (wait) {
    case WaitResult::TimedOut: return SocketStatus::TimedOut;
    case WaitResult::Cancelled: return SocketStatus::Cancelled;
    default: return SocketStatus::Failed;
    }
}

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void closeDescriptor(int& fd) {
    if (fd >= 0) {
        // close() is not retried on EINTR: Linux has released the descriptor either way.
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

// If eventfd fails, eventFd_ stays -1. Then cancel() does nothing, cancelled() is false and waits
// ignore the canceller's slot.
ReceiveCanceller::ReceiveCanceller() : eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReceiveCanceller::~ReceiveCanceller() { closeDescriptor(eventFd_); }

void ReceiveCanceller::cancel() {
    if (eventFd_ < 0) return;
    const std::uint64_t one = 1;
    // Each write adds 1 to the counter. The descriptor is nonblocking, so a full counter ends the
    // loop with EAGAIN instead of blocking.
    while (::write(eventFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool ReceiveCanceller::cancelled() const {
    if (eventFd_ < 0) return false;
    pollfd fd{};
    fd.fd = eventFd_;
    fd.events = POLLIN;
    // A zero timeout only tests readability; the counter is not consumed, so the result stays
    // true.
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

bool ReceiveCanceller::sleepFor(std::chrono::milliseconds duration) const {
    const auto deadline = SocketClock::now() + duration;
    for (;;) {
        pollfd fd{};
        fd.fd = eventFd_;
        fd.events = POLLIN;
        // Without an eventfd, a poll on zero descriptors acts as a plain sleep. Signals restart
        // the loop with the time that is left.
        const int ready = ::poll(&fd, eventFd_ >= 0 ? 1 : 0, millisecondsUntil(deadline));
        if (ready > 0) return true;
        // On any other poll error, it falls back to a direct check of the cancelled state.
        if (ready < 0 && errno != EINTR) return cancelled();
        if (SocketClock::now() >= deadline) return false;
    }
}

LoopbackConnection::~LoopbackConnection() { close(); }

// The moved-from object holds -1, so its destructor closes nothing.
LoopbackConnection::LoopbackConnection(LoopbackConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LoopbackConnection LoopbackConnection::connectTo(std::uint16_t port, SocketClock::time_point deadline,
                                                 const ReceiveCanceller* canceller) {
    // Created nonblocking, so connect returns EINPROGRESS instead of blocking, and later I/O on
    // the socket never blocks either.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return {};
    const sockaddr_in address = loopbackAddress(port);
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result < 0) {
        // An interrupted connect goes on in the background, exactly like one still in progress.
        const bool pending = errno == EINPROGRESS || errno == EINTR;
        // Immediate errors such as a refused port fail at once; a timeout or cancel also closes
        // the descriptor.
        if (!pending || waitFor(fd, POLLOUT, deadline, canceller) != WaitResult::Ready) {
            closeDescriptor(fd);
            return {};
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Writability only means the connect attempt finished; SO_ERROR tells whether it
        // succeeded.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            closeDescriptor(fd);
            return {};
        }
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return LoopbackConnection(fd);
}

SocketStatus LoopbackConnection::sendAll(std::string_view bytes, SocketClock::time_point deadline,
                                         const ReceiveCanceller* canceller) {
    if (fd_ < 0) return SocketStatus::Failed;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a broken peer into an EPIPE error, and so into Failed. Partial writes
        // advance sent and loop for the rest.
        const ssize_t written = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const WaitResult wait = waitFor(fd_, POLLOUT, deadline, canceller);
            if (wait != WaitResult::Ready) return statusOf(wait);
            continue;
        }
        return SocketStatus::Failed;
    }
    return SocketStatus::Ok;
}

SocketStatus LoopbackConnection::receiveSome(std::string& out, std::size_t maxBytes, SocketClock::time_point deadline,
                                             const ReceiveCanceller* canceller) {
    // The string grows first so recv writes straight into it; then it is trimmed. For example,
    // with before 10, maxBytes 4096 and 100 bytes received, the size ends at 110. Any non-Ok
    // status restores it to 10.
    const std::size_t before = out.size();
    out.resize(before + maxBytes);
    std::size_t received = 0;
    const SocketStatus status = receiveInto(out.data() + before, maxBytes, received, deadline, canceller);
    out.resize(before + (status == SocketStatus::Ok ? received : 0));
    return status;
}

SocketStatus LoopbackConnection::receiveInto(void* data, std::size_t capacity, std::size_t& received,
                                             SocketClock::time_point deadline, const ReceiveCanceller* canceller) {
    received = 0;
    // Zero capacity is refused, since a recv of zero bytes would be indistinguishable from Closed.
    if (fd_ < 0 || capacity == 0) return SocketStatus::Failed;
    for (;;) {
        // Reads first, so data already buffered returns without a poll.
        const ssize_t got = ::recv(fd_, data, capacity, MSG_DONTWAIT);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
            return SocketStatus::Ok;
        }
        if (got == 0) return SocketStatus::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketStatus::Failed;
        const WaitResult wait = waitFor(fd_, POLLIN, deadline, canceller);
        if (wait != WaitResult::Ready) return statusOf(wait);
    }
}

void LoopbackConnection::shutdownSend() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void LoopbackConnection::resetAndClose() {
    if (fd_ < 0) return;
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    closeDescriptor(fd_);
}

void LoopbackConnection::close() { closeDescriptor(fd_); }

LoopbackListener::~LoopbackListener() { close(); }

bool LoopbackListener::listen(std::uint16_t port, std::string* error) {
    close();
    auto fail = [&](const char* what) {
        // errno is read here, before closeDescriptor runs.
        if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
        closeDescriptor(fd_);
        return false;
    };
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return fail("socket");
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = loopbackAddress(port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail("bind");
    if (::listen(fd_, 64) != 0) return fail("listen");
    socklen_t length = sizeof address;
    // Reads back the bound port, which matters when port 0 let the kernel choose it.
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail("getsockname");
    port_ = ntohs(address.sin_port);
    return true;
}

LoopbackConnection LoopbackListener::accept(SocketClock::time_point deadline, const ReceiveCanceller* canceller) {
    while (fd_ >= 0) {
        // Accepted sockets are nonblocking and close-on-exec, matching those from connectTo.
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return LoopbackConnection(fd);
        // ECONNABORTED means a queued connection was torn down before accept; it is skipped and
        // waiting goes on.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {};
        // A timeout, cancel or poll failure all yield the same invalid connection.
        if (waitFor(fd_, POLLIN, deadline, canceller) != WaitResult::Ready) return {};
    }
    return {};
}

void LoopbackListener::close() {
    closeDescriptor(fd_);
    // Resetting the port makes port() read 0 whenever the listener is closed.
    port_ = 0;
}

}  // namespace velmor::platform
