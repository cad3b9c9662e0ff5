// Broadcasts to 255.255.255.255 and, for multicast sockets, to the IPv6
// all-nodes group FF02::1 on every interface with a link-local address; the
// set of such interfaces, rebuilt when the system reports a change (a
// netlink socket drained at the start of each pass), and the group
// memberships that follow it.
#include "Files/Network/Sockets.h"
#include "Files/Host/Host.h"
#include "Platform/Net/Sockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {
// Keeps a process-wide set of interface indexes that decides which FF02::1 memberships a socket
// holds and where its multicast sends go. Network_RefreshInterfaces rebuilds the set when
// s_changed is up, a flag raised by DrainWatch, and its true result tells the caller that
// memberships may be out of date. Socket_SyncMulticastGroups then brings a socket's own joined set
// in line with the set it is handed. Socket_SendBroadcast reads the shared set directly, so it
// reaches the interfaces known at the last refresh.
std::set<uint32_t> s_interfaces;
// Starts true so that the first refresh builds the set even if no netlink message came or the
// watch could not be opened.
std::atomic<bool> s_changed{true};
int s_watch = -1;

in6_addr AllNodes()
{
    in6_addr a{};
    a.s6_addr[0] = 0xFF;
    a.s6_addr[1] = 0x02;
    a.s6_addr[15] = 0x01;
    return a;
}

// Drains the netlink socket without waiting; any message is a change.
void DrainWatch()
{
    if (s_watch < 0) return;
    // The bytes are not parsed, so a message cut to this size still counts as a change.
    char buffer[8192];
    while (NetOs_Recv(s_watch, buffer, sizeof buffer, MSG_DONTWAIT) > 0) s_changed.store(true);
}
} // namespace

void Network_OpenInterfaceWatch()
{
    if (s_watch >= 0) return;
    const int fd = NetOs_Socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    if (fd < 0) {
        DebugConsole.Output("Unable to register for network interface change events (%u)\n", unsigned(NetOs_LastError()));
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Link events cover interfaces coming and going, address events a link-local address gained or
    // lost; either can alter the set.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV6_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        DebugConsole.Output("Unable to register for network interface change events (%u)\n", unsigned(NetOs_LastError()));
        NetOs_Close(fd);
        return;
    }
    // Stored after the bind succeeded, so a failure leaves -1 and a later call can try again.
    s_watch = fd;
}


bool Network_RefreshInterfaces()
{
    DrainWatch();
    // Reading and clearing in one step keeps a change flagged during the rebuild for the next
    // call.
    if (!s_changed.exchange(false)) return false;
    s_interfaces.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
        const uint8_t* b = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr.s6_addr;
        // Tests for fe80::/10, the top ten bits: FE 80 and FE BF pass, while FE C0 fails because
        // C0 & C0 is C0.
        if (b[0] != 0xFE || (b[1] & 0xC0) != 0x80) continue;
        // The index is 0 when the interface has vanished since the listing. An interface with two
        // link-local addresses appears twice in the list, and the set absorbs the repeat.
        const unsigned index = if_nametoindex(i->ifa_name);
        if (index) s_interfaces.insert(index);
    }
    freeifaddrs(list);
    return true;
}

const std::set<uint32_t>& Network_Interfaces() { return s_interfaces; }

void Socket_SyncMulticastGroups(NetSocket* s, const std::set<uint32_t>& wanted)
{
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = AllNodes();
    for (auto it = s->joined.begin(); it != s->joined.end();) {
        if (wanted.count(*it)) {
            ++it;
            continue;
        }
        request.ipv6mr_interface = *it;
        if (setsockopt(s->fd, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &request, sizeof request) != 0)
            DebugConsole.Output("[Socket %d] Failed to leave multicast group FF02::1%%%u (error code %u)\n", s->id, unsigned(*it),
                                unsigned(NetOs_LastError()));
        // Forgotten even when leaving failed, so the same group is not dropped again at the next
        // sync.
        it = s->joined.erase(it);
    }
    for (uint32_t index : wanted) {
        if (s->joined.count(index)) continue;
        request.ipv6mr_interface = index;
        if (setsockopt(s->fd, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
            DebugConsole.Output("[Socket %d] Failed to join multicast group FF02::1%%%u (error code %u)\n", s->id, unsigned(index),
                                unsigned(NetOs_LastError()));
            // Left out of joined, so the next sync tries this interface again.
            continue;
        }
        s->joined.insert(index);
    }
}

void Socket_SetMulticast(NetSocket* s, bool on)
{
    s->multicast = on;
    if (s->type != SOCKET_UDP) return;
    // The empty set makes the sync leave every group the socket had joined.
    Socket_SyncMulticastGroups(s, on ? s_interfaces : std::set<uint32_t>{});
}

int Socket_SendBroadcast(NetSocket* s, int port, const uint8_t* data, int size)
{
    int result = 0;
    if (!s->broadcastEnabled) {
        const int one = 1;
        if (setsockopt(s->fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0) {
            s->broadcastEnabled = true;
        } else {
            DebugConsole.Output("Error setting SO_BROADCAST option (%u)\n", unsigned(NetOs_LastError()));
            result = -1;
        }
    }
    if (result == 0) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(uint16_t(port));
        to.sin6_addr.s6_addr[10] = to.sin6_addr.s6_addr[11] = 0xFF;
        std::memset(&to.sin6_addr.s6_addr[12], 0xFF, 4);
        const ssize_t r = NetOs_SendTo(s->fd, data, size_t(size), reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (r < 0) {
            DebugConsole.Output("Error sending broadcast message to 255.255.255.255:%d (%u)\n", port, unsigned(NetOs_LastError()));
            result = -2;
        } else if (r < size) {
            result = -3;
        }
    }
    // Runs even when the broadcast failed; a failing send here replaces the earlier code with -2,
    // while successful ones leave it standing.
    if (s->multicast) {
        for (uint32_t index : s_interfaces) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(uint16_t(port));
            to.sin6_addr = AllNodes();
            // FF02::1 is the same address on every link, so the scope id is what selects the
            // interface.
            to.sin6_scope_id = index;
            if (NetOs_SendTo(s->fd, data, size_t(size), reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
                DebugConsole.Output("Failed to send multicast message to [FF02::1%%%u]:%d: (%u)\n", unsigned(index), port,
                                    unsigned(NetOs_LastError()));
                result = -2;
            }
        }
    }
    return result;
}
