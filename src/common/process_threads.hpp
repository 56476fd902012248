// What the process allows its threads: the processors it may run on, and the scheduling that its
// threads start with. The worker pool sizes itself by the first and gives its workers the second,
// so that neither depends on which thread happened to call first (a Java thread pinned to one
// processor, or one that runs at a lower priority).
#pragma once

namespace lmv::parallel {

// Processors that the process may run on, at least 1: on Linux the affinity of the thread group's
// leader (what `taskset`, a launcher or a container set for the whole process; a thread that pins
// itself later changes only itself), on Windows the process affinity mask, elsewhere the
// processors of the machine. Reads the system each time.
int readProcessProcessors();

// Gives the calling thread, a new worker, the process's processors and the leader's scheduling
// policy and nice value where the system lets it (a worker otherwise inherits all three from the
// thread that started it). Does nothing where threads start with the process's own settings.
void adoptProcessScheduling();

}  // namespace lmv::parallel
