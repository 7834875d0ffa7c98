// A clock for timing steps of the run itself, read where a host call
// would cost as much as what is timed.
#pragma once

#ifndef KV_PLATFORM_INTERNAL
#error "a header private to platform/: the other folders use its services' headers"
#endif

#include <cstdint>

// Now, in ns of CLOCK_MONOTONIC, which the vDSO gives with no host call.
int64_t VyrNsNow(void);
