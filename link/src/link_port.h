// Opening, closing and the delays of the port on the library state.
#pragma once

#include "link_state.h"

namespace kelvo::link {

inline constexpr std::size_t kReceiveQueueBytes = 500;
inline constexpr std::size_t kSendQueueBytes = 500;

// fnCOM_Open: 0 = open and configured, 1 = failed (the message has been shown).
int OpenLinkPort(LinkState& state, int port, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                 int parityIndex);
// fnURL_Open: the same for a network line named by its URL rather than by a COM link.
int OpenLinkUrl(LinkState& state, const char* url, int baudIndex, int dataBitsIndex, int stopBitsIndex,
                int parityIndex);
// fnCOM_Close: always 0.
int CloseLinkPort(LinkState& state);
// fnSetTimeOut: always 0; a negative delay counts as 0.
int SetLinkDelays(LinkState& state, int readDelayMs, int writeDelayMs);
// fnLastOpen: 1 = the report of the last open copied, 0 = null refused.
int ReportLastOpen(const LinkState& state, KelvoOpenReport* report);
// fnPortDevice: the length of the path (or a network line's URL) COM<port> names now, -1 for no place to put it.
int PortDevice(int port, char* device, int capacity);
// fnSetLine: 0 = the open port's line settings changed, 1 = no port or refused.
int SetLinkLine(LinkState& state, int baudIndex, int dataBitsIndex, int stopBitsIndex, int parityIndex);
// fnLineInfo: 1 = filled, 0 = no port or null.
int ReportLineInfo(const LinkState& state, KelvoLineInfo* info);
// fnSetWnd: 1 = stored, 0 = null refused.
int SetLinkOwner(LinkState& state, KelvoMessageOwner* owner);

} // namespace kelvo::link
