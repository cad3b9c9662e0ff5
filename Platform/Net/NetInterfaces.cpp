/*
 * Walks the list getifaddrs returns and stops at the first interface that is up, running, not
 * loopback and has an IP address; a failed listing counts as not connected.
 */
#include "Platform/Net/NetInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

bool Net_AnyInterfaceConnected()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (const ifaddrs* i = list; i && !connected; i = i->ifa_next) {
        // An interface can be listed without an address.
        if (!i->ifa_addr) continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        const unsigned flags = i->ifa_flags;
        connected = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    return connected;
}
