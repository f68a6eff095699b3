// Why a network line could not be reached: the one list of causes, from which the open's second
// line is worded (open_failure.cpp) and a tool may be told the cause.
#pragma once

namespace kelvo::link {

enum class NetworkFailure {
    None,
    ConnectionRefused,    // nothing listens at the address: the server's port or mode is another
    TimedOut,             // no reply within the connect bound: host unreachable or filtered
    NameNotResolved,      // the host name has no address
    SettingsRefused,      // RFC 2217: the server did not take, or did not confirm, the line settings
    ClosedAtOnce,         // the server closed the connection at once (it serves one client, and has one)
    AddressNotUnderstood, // the link names a network line, but not in a form the link knows
    System,               // anything else; the errno says what
};

} // namespace kelvo::link
