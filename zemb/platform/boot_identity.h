#ifndef ZEMB_PLATFORM_BOOT_IDENTITY_H_
#define ZEMB_PLATFORM_BOOT_IDENTITY_H_

#include <string>

namespace zemb::platform {

// A text naming the running boot of the system: the same for every process
// until the system starts again (a power cut, a restart), another after
// that. Printable, without blanks; "" when it cannot be told.
//  Linux: the kernel's boot id (/proc/sys/kernel/random/boot_id).
//  Windows: the time the system started, in whole seconds since 1601 (the
//  system time less the milliseconds since start-up); under Wine, the start
//  of the wineserver.
std::string BootIdentity();

// Whether `recorded` (a BootIdentity of an earlier run) names the boot
// running now, `current`. False when either is "" (not known). Windows: the
// two start times within kBootTimeSlackSeconds (the clock read twice, or set
// by a few seconds meanwhile).
bool SameBoot(const std::string& recorded, const std::string& current);

inline constexpr long long kBootTimeSlackSeconds = 10;

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_BOOT_IDENTITY_H_
