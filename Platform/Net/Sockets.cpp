/*
 * Thin wrappers over the POSIX socket calls that add the flags a descriptor or a send needs. A
 * failed call leaves its reason in errno, so a caller must fetch the mapped number before another
 * system call overwrites it; the connect wait hands its error back through a pointer as well. For
 * a connect with a time limit, the caller sets non-blocking mode, starts the connect itself and
 * waits for the outcome here.
 */
#include "Platform/Net/Sockets.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

int NetOs_ErrorNumber(int e)
{
    switch (e) {
    case EINTR: return NET_EINTR;
    case EBADF: return NET_EBADF;
    case EACCES: return NET_EACCES;
    case EFAULT: return NET_EFAULT;
    case EINVAL: return NET_EINVAL;
    case EMFILE: return NET_EMFILE;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so this one case serves both.
    case EAGAIN: return NET_EWOULDBLOCK;
    case EINPROGRESS: return NET_EINPROGRESS;
    case EALREADY: return NET_EALREADY;
    case ENOTSOCK: return NET_ENOTSOCK;
    case EDESTADDRREQ: return NET_EDESTADDRREQ;
    case EMSGSIZE: return NET_EMSGSIZE;
    case EPROTOTYPE: return NET_EPROTOTYPE;
    case ENOPROTOOPT: return NET_ENOPROTOOPT;
    case EPROTONOSUPPORT: return NET_EPROTONOSUPPORT;
    case EOPNOTSUPP: return NET_EOPNOTSUPP;
    case EADDRINUSE: return NET_EADDRINUSE;
    case EADDRNOTAVAIL: return NET_EADDRNOTAVAIL;
    case ENETDOWN: return NET_ENETDOWN;
    case ENETUNREACH: return NET_ENETUNREACH;
    case ECONNABORTED: return NET_ECONNABORTED;
    case ECONNRESET: return NET_ECONNRESET;
    case ENOBUFS: return NET_ENOBUFS;
    case EISCONN: return NET_EISCONN;
    case ENOTCONN: return NET_ENOTCONN;
    case ETIMEDOUT: return NET_ETIMEDOUT;
    case ECONNREFUSED: return NET_ECONNREFUSED;
    case EHOSTUNREACH: return NET_EHOSTUNREACH;
    default: return e;
    }
}

int NetOs_LastError() { return NetOs_ErrorNumber(errno); }

int NetOs_Socket(int family, int type, int protocol) { return socket(family, type | SOCK_CLOEXEC, protocol); }

int NetOs_Close(int fd) { return fd >= 0 ? close(fd) : 0; }

int NetOs_SetNonBlocking(int fd, bool on)
{
    // The current flags are read first so that F_SETFL changes O_NONBLOCK alone and keeps the
    // others.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) < 0 ? -1 : 0;
}

int NetOs_Pending(int fd)
{
    int count = 0;
    return ioctl(fd, FIONREAD, &count) < 0 ? -1 : count;
}

int NetOs_NextDatagramSize(int fd)
{
    char probe;
    // MSG_TRUNC makes recv return the datagram's real length though only one byte fits: a queued
    // 1200-byte datagram gives 1200. MSG_PEEK leaves it queued, and MSG_DONTWAIT keeps an empty
    // queue from blocking even a blocking socket.
    const ssize_t n = recv(fd, &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    return n < 0 ? -1 : int(n);
}

ssize_t NetOs_Send(int fd, const void* data, size_t size) { return send(fd, data, size, MSG_NOSIGNAL); }

ssize_t NetOs_SendTo(int fd, const void* data, size_t size, const sockaddr* to, socklen_t length)
{
    return sendto(fd, data, size, MSG_NOSIGNAL, to, length);
}

ssize_t NetOs_Recv(int fd, void* data, size_t size, int flags) { return recv(fd, data, size, flags); }

ssize_t NetOs_RecvFrom(int fd, void* data, size_t size, int flags, sockaddr* from, socklen_t* length)
{
    return recvfrom(fd, data, size, flags, from, length);
}

int NetOs_Accept(int fd, sockaddr* address, socklen_t* length) { return accept4(fd, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC); }

int NetOs_SetTimeout(int fd, int option, int milliseconds)
{
    timeval t{};
    // Zero or less leaves the timeval at zero, which the kernel takes as no timeout; 1500 ms
    // becomes 1 s and 500000 us.
    if (milliseconds > 0) {
        t.tv_sec = milliseconds / 1000;
        t.tv_usec = (milliseconds % 1000) * 1000;
    }
    return setsockopt(fd, SOL_SOCKET, option, &t, sizeof t);
}

// Reading SO_ERROR also clears it, so a pending error is delivered once. *error gets the raw
// errno, not the mapped number.
int NetOs_SocketError(int fd, int* error)
{
    int e = 0;
    socklen_t n = sizeof e;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &n) < 0) return -1;
    *error = e;
    return 0;
}

int NetOs_WaitConnect(int fd, int timeoutMs, int* error)
{
    *error = 0;
    pollfd p{fd, POLLOUT, 0};
    int r;
    do r = poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r == 0) return 0;
    if (r < 0) {
        *error = NetOs_LastError();
        return -1;
    }
    // Linux reports a failed connect as writable with SO_ERROR set.
    int e = 0;
    if (NetOs_SocketError(fd, &e) < 0) return -1;
    if (e != 0) {
        *error = NetOs_ErrorNumber(e);
        return -1;
    }
    return 1;
}

int NetOs_PollReadable(const std::vector<int>& fds, std::vector<uint8_t>* readable)
{
    std::vector<pollfd> set(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) set[i] = pollfd{fds[i], POLLIN, 0};
    // The flags run parallel to fds and stay zero when poll finds nothing or fails.
    readable->assign(fds.size(), 0);
    const int r = poll(set.data(), nfds_t(set.size()), 0);
    if (r <= 0) return r;
    // Hang-up and error count as readable because a read then returns at once with the end or the
    // error; a descriptor that is not open does not count.
    for (size_t i = 0; i < fds.size(); ++i)
        (*readable)[i] = (set[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !(set[i].revents & POLLNVAL);
    return r;
}

void NetOs_RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}
