#include "link_state.h"

namespace kelvo::link {

namespace {

// Constant-initialised: the values at load are there before any code of the library runs.
constinit LinkState linkState;

} // namespace

LinkState& State()
{
    return linkState;
}

} // namespace kelvo::link
