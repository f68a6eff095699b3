// The two Modbus transactions on the library state.
#pragma once

#include <cstdint>

#include "link_state.h"

namespace kelvo::link {

// fnFunction03: 1 = value stored or device exception shown, 0 = no valid answer.
int ReadHoldingRegister(LinkState& state, int slaveAddress, int registerAddress,
                        std::uint16_t* value);
// fnFunction06: 1 = write confirmed or device exception shown, 0 = no valid answer.
int WriteSingleRegister(LinkState& state, int slaveAddress, int registerAddress, int value);
// fnProbe03: a read of one register with a read window of its own and no message: the outcome
// (KELVO_OUTCOME_*); the value stored when it is ANSWERED, the exception's code kept when it is
// EXCEPTION.
int ProbeHoldingRegister(LinkState& state, int slaveAddress, int registerAddress, int windowMs,
                         std::uint16_t* value);

} // namespace kelvo::link
