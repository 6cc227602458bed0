/*
 * Implements IPv4 TCP sockets whose descriptors are non-blocking, with waiting done by poll before
 * the actual transfer. The factory functions and accept return an object only once the descriptor
 * is fully set up, and close the descriptor on each failure before that. Two atomic flags end a
 * socket's use: one is set by close, the other by a hard receive or send error, and the wait and
 * transfer methods check both through isConnected. The descriptor number stays reserved until
 * destruction, so a call running in another thread cannot end up on a reused number.
 */
#include "shared/platform/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace marvane::platform
{

namespace
{
bool setNonBlocking (int fd)
{
    const int flags = ::fcntl (fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl (fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Room for a burst of connections (a page load, or a peer opening many at once) while the
// listener thread is busy elsewhere.
constexpr int listenBacklog = 128;

bool isTransient (int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

bool fillAddress (const std::string& address, int port, sockaddr_in& out)
{
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons (static_cast<uint16_t> (port));
    if (address.empty())
    {
        out.sin_addr.s_addr = htonl (INADDR_ANY);
        return true;
    }
    return ::inet_pton (AF_INET, address.c_str(), &out.sin_addr) == 1;
}
} // namespace

TcpSocket::TcpSocket (int fileDescriptor) noexcept : fd (fileDescriptor) {}

TcpSocket::~TcpSocket()
{
    if (fd >= 0)
        ::close (fd);
}

std::unique_ptr<TcpSocket> TcpSocket::listenOn (int port, const std::string& localAddress)
{
    if (port < 0 || port > 65535)
        return nullptr;
    sockaddr_in addr;
    if (! fillAddress (localAddress, port, addr))
        return nullptr;

    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // Lets a restarted instance take its port back while old connections sit in TIME_WAIT;
    // on Linux it does not let two listeners share a port.
    const int one = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
    if (::bind (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) != 0
        || ::listen (fd, listenBacklog) != 0 || ! setNonBlocking (fd))
    {
        ::close (fd);
        return nullptr;
    }
    return std::unique_ptr<TcpSocket> (new TcpSocket (fd));
}

std::unique_ptr<TcpSocket> TcpSocket::connectTo (const std::string& address, int port, int timeoutMs,
                                                 const std::string& localAddress)
{
    sockaddr_in addr, local;
    // Port 0 is refused as a target but passed for the local end, where it lets the kernel choose
    // a free port.
    if (port <= 0 || port > 65535 || ! fillAddress (address, port, addr) || ! fillAddress (localAddress, 0, local))
        return nullptr;
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if ((! localAddress.empty() && ::bind (fd, reinterpret_cast<sockaddr*> (&local), sizeof (local)) != 0)
        || ! setNonBlocking (fd))
    {
        ::close (fd);
        return nullptr;
    }
    // On a non-blocking socket a connection normally starts with EINPROGRESS and is finished by
    // the poll below; success at once skips that part.
    if (::connect (fd, reinterpret_cast<sockaddr*> (&addr), sizeof (addr)) != 0)
    {
        if (errno != EINPROGRESS)
        {
            ::close (fd);
            return nullptr;
        }
        pollfd p { fd, POLLOUT, 0 };
        int error = 0;
        socklen_t len = sizeof (error);
        // A refused connection also makes the socket writable, so poll alone cannot tell success
        // from failure; SO_ERROR holds the outcome, with 0 for connected.
        if (::poll (&p, 1, timeoutMs) != 1 || ::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0
            || error != 0)
        {
            ::close (fd);
            return nullptr;
        }
    }
    // Turns off Nagle's algorithm, so small writes are not held back while earlier data waits for
    // its acknowledgement.
    const int one = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
    return std::unique_ptr<TcpSocket> (new TcpSocket (fd));
}

std::unique_ptr<TcpSocket> TcpSocket::accept (int timeoutMs)
{
    if (! isConnected())
        return nullptr;
    if (waitReadable (timeoutMs) != 1)
        return nullptr;
    // The listening socket is non-blocking, so a connection that vanished after the poll gives
    // nullptr here and not a hang. On Linux the new socket does not inherit that mode, hence the
    // explicit flags.
    const int client = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0)
        return nullptr;
    const int one = 1;
    ::setsockopt (client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
    return std::unique_ptr<TcpSocket> (new TcpSocket (client));
}

// Treats a negative time-out as 0, because poll itself would take it as waiting for ever.
static int waitFor (int fd, short events, int timeoutMs)
{
    pollfd p { fd, events, 0 };
    int r;
    do
        r = ::poll (&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    if (r == 0)
        return 0;
    // The wanted event is tested before any error bits: a peer that sent data and hung up can give
    // POLLIN with POLLHUP, and the caller must still read that data.
    if ((p.revents & events) != 0)
        return 1;
    return -1; // POLLERR, POLLHUP or POLLNVAL without the wanted event
}

int TcpSocket::waitReadable (int timeoutMs)
{
    if (! isConnected())
        return -1;
    const int r = waitFor (fd, POLLIN, timeoutMs);
    // Checked again because close in another thread wakes the poll through shutdown, which can
    // look like a ready socket.
    return isConnected() ? r : -1;
}

int TcpSocket::waitWritable (int timeoutMs)
{
    if (! isConnected())
        return -1;
    const int r = waitFor (fd, POLLOUT, timeoutMs);
    return isConnected() ? r : -1;
}

// Polls all entries together and keeps polls[i] matched to waits[i]. The caller sets socket,
// forRead and forWrite; the three result fields are overwritten on each call, so the same vector
// can be used again.
int TcpSocket::waitAny (std::vector<Wait>& waits, int timeoutMs)
{
    std::vector<pollfd> polls (waits.size());
    bool anyFailed = false;
    for (std::size_t i = 0; i < waits.size(); ++i)
    {
        auto& w = waits[i];
        w.readable = w.writable = w.failed = false;
        const bool usable = w.socket != nullptr && w.socket->isConnected();
        polls[i].fd = usable ? w.socket->fd : -1; // poll skips negative descriptors
        polls[i].events = static_cast<short> ((w.forRead ? POLLIN : 0) | (w.forWrite ? POLLOUT : 0));
        polls[i].revents = 0;
        w.failed = ! usable;
        anyFailed = anyFailed || w.failed;
    }
    // With one closed socket among three, the other two are still polled, but without waiting; if
    // neither is ready the result is 1.
    if (anyFailed)
        timeoutMs = 0; // already something to report
    int r;
    do
        r = ::poll (polls.data(), static_cast<nfds_t> (polls.size()), timeoutMs < 0 ? 0 : timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    int reporting = 0;
    for (std::size_t i = 0; i < waits.size(); ++i)
    {
        auto& w = waits[i];
        const short got = polls[i].revents;
        w.readable = (got & POLLIN) != 0;
        w.writable = (got & POLLOUT) != 0;
        // A hang-up with readable data is not yet a failure, so the caller can drain the rest
        // first. The last test catches a socket closed during the poll.
        w.failed = w.failed || (got & (POLLERR | POLLNVAL)) != 0
                   || ((got & POLLHUP) != 0 && ! w.readable) || (w.socket != nullptr && ! w.socket->isConnected());
        // An entry counts once even if it is both readable and writable.
        if (w.readable || w.writable || w.failed)
            ++reporting;
    }
    return reporting;
}

long TcpSocket::receiveSome (void* buffer, std::size_t maxBytes)
{
    if (! isConnected())
        return -1;
    for (;;)
    {
        const ssize_t n = ::recv (fd, buffer, maxBytes, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long> (n);
        if (errno == EINTR)
            continue;
        // Nothing to read needs its own value because 0 already means that the peer closed;
        // sendSome has no such clash and returns 0 when the buffer is full.
        if (isTransient (errno))
            return kWouldBlock;
        // The flag is never reset, so one hard error makes later waits and transfers return -1
        // without touching the descriptor.
        failed = true;
        return -1;
    }
}

long TcpSocket::sendSome (const void* data, std::size_t numBytes)
{
    if (! isConnected())
        return -1;
    for (;;)
    {
        const ssize_t n = ::send (fd, data, numBytes, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<long> (n);
        if (errno == EINTR)
            continue;
        if (isTransient (errno))
            return 0;
        failed = true;
        return -1;
    }
}

void TcpSocket::close()
{
    // The exchange lets exactly one caller reach shutdown, even when several threads close at
    // once.
    if (! closed.exchange (true) && fd >= 0)
        ::shutdown (fd, SHUT_RDWR); // wakes a poll or accept in another thread
}

// Gives the real port after listenOn was called with 0; 0 here means that it could not be read.
int TcpSocket::localPort() const
{
    sockaddr_in addr {};
    socklen_t len = sizeof (addr);
    if (fd < 0 || ::getsockname (fd, reinterpret_cast<sockaddr*> (&addr), &len) != 0)
        return 0;
    return ntohs (addr.sin_port);
}

std::string TcpSocket::peerAddress() const
{
    sockaddr_in addr {};
    socklen_t len = sizeof (addr);
    char text[INET_ADDRSTRLEN] = {};
    if (fd < 0 || ::getpeername (fd, reinterpret_cast<sockaddr*> (&addr), &len) != 0
        || ::inet_ntop (AF_INET, &addr.sin_addr, text, sizeof (text)) == nullptr)
        return {};
    return text;
}

} // namespace marvane::platform
