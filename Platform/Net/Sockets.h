// The socket calls the network code makes, a small API over POSIX sockets.
// A socket is a descriptor (-1 for none). Every socket is made close-on-exec;
// accepted ones are non-blocking at once. Sends never raise SIGPIPE: a reset
// peer gives the broken-pipe error. Errors are reported as the WinSock-style
// numbers the logs show (NetOs_LastError).
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

constexpr int kNoSocket = -1;

// WinSock-style error numbers of the errno values the code meets.
enum NetError : int {
    NET_EINTR = 10004,
    NET_EBADF = 10009,
    NET_EACCES = 10013,
    NET_EFAULT = 10014,
    NET_EINVAL = 10022,
    NET_EMFILE = 10024,
    NET_EWOULDBLOCK = 10035,
    NET_EINPROGRESS = 10036,
    NET_EALREADY = 10037,
    NET_ENOTSOCK = 10038,
    NET_EDESTADDRREQ = 10039,
    NET_EMSGSIZE = 10040,
    NET_EPROTOTYPE = 10041,
    NET_ENOPROTOOPT = 10042,
    NET_EPROTONOSUPPORT = 10043,
    NET_EOPNOTSUPP = 10045,
    NET_EADDRINUSE = 10048,
    NET_EADDRNOTAVAIL = 10049,
    NET_ENETDOWN = 10050,
    NET_ENETUNREACH = 10051,
    NET_ECONNABORTED = 10053,
    NET_ECONNRESET = 10054,
    NET_ENOBUFS = 10055,
    NET_EISCONN = 10056,
    NET_ENOTCONN = 10057,
    NET_ETIMEDOUT = 10060,
    NET_ECONNREFUSED = 10061,
    NET_EHOSTUNREACH = 10065,
    NET_SERVICE_NOT_FOUND = 10108,
};
// An errno as its WinSock-style number; one with no twin stays itself.
int NetOs_ErrorNumber(int errnoValue);
// The current errno, mapped.
int NetOs_LastError();

// socket(2) with SOCK_CLOEXEC; -1 on failure.
int NetOs_Socket(int family, int type, int protocol);
int NetOs_Close(int fd);
// O_NONBLOCK on or off; 0 or -1.
int NetOs_SetNonBlocking(int fd, bool on);
// Bytes waiting on a stream socket (FIONREAD); -1 on failure.
int NetOs_Pending(int fd);
// The size of the next datagram without taking it (0 for an empty one), or
// -1 when none is queued.
int NetOs_NextDatagramSize(int fd);
// send and sendto with MSG_NOSIGNAL; recv and recvfrom as given.
ssize_t NetOs_Send(int fd, const void* data, size_t size);
ssize_t NetOs_SendTo(int fd, const void* data, size_t size, const sockaddr* to, socklen_t length);
ssize_t NetOs_Recv(int fd, void* data, size_t size, int flags);
ssize_t NetOs_RecvFrom(int fd, void* data, size_t size, int flags, sockaddr* from, socklen_t* length);
// accept4 with SOCK_NONBLOCK | SOCK_CLOEXEC.
int NetOs_Accept(int fd, sockaddr* address, socklen_t* length);
// SO_RCVTIMEO and SO_SNDTIMEO from milliseconds.
int NetOs_SetTimeout(int fd, int option, int milliseconds);
// SO_ERROR of the socket; -1 when it cannot be read.
int NetOs_SocketError(int fd, int* error);
// Waits at most timeoutMs for the connect of fd to end: 1 connected, 0 not
// yet, -1 failed (*error holds the WinSock-style code, 0 when unknown).
int NetOs_WaitConnect(int fd, int timeoutMs, int* error);
// Which of the descriptors are readable now (poll with no wait); the
// number of ready ones, or -1.
int NetOs_PollReadable(const std::vector<int>& fds, std::vector<uint8_t>* readable);
// Raises the soft limit of open descriptors to the hard one.
void NetOs_RaiseDescriptorLimit();
