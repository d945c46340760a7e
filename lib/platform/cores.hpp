#pragma once
// How many processor cores this process may run on: those of its affinity
// mask where the system has one (taskset, cgroups' cpusets), else every core
// the system reports. At least 1.

namespace tildra::platform {

unsigned usable_cores();

}  // namespace tildra::platform
