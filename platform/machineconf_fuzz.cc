// machine.conf parser on arbitrary bytes.
#include <cstdint>
#include <cstring>

#include "platform/machine.h"
#include "platform/machine_testing.h"

// The parser's result is ignored because bad lines are expected here; the settings must be well
// formed even after them. A trap ends the process, which the fuzzer records as a failing input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb) {
    VyrMachineConf conf;
    VyrParseMachineConf((const char *)pb, cb, "machine.conf", &conf, nullptr);
    // Whatever was read must be a well-formed setting.
    if (conf.chBoot && (conf.chBoot < 'A' || conf.chBoot > 'Z'))
        __builtin_trap();
    if (conf.iAdapter < ADAPTER_FIXED || conf.iAdapter > ADAPTER_NONE || conf.iLan0 < LAN0_UNSET ||
        conf.iLan0 > LAN0_NAMED)
        __builtin_trap();
    // memchr stays within the array, so a missing terminator is caught without reading past it.
    if (conf.iLan0 == LAN0_NAMED &&
        (conf.achLan0[0] == 0 || memchr(conf.achLan0, 0, sizeof conf.achLan0) == nullptr))
        __builtin_trap();
    return 0;
}
