// The machine's network interfaces as the system lists them.
#pragma once

// Whether the machine can reach a network: an interface that is up and
// running, is not the loopback, and holds an IPv4 or IPv6 address.
bool Net_AnyInterfaceConnected();
