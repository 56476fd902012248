// Worker-team sizing shared by the kernels that take a thread count from the caller.
#pragma once

namespace lmv {

// The team for a caller-requested thread count: 1 below 2, otherwise the request capped at the
// number of processors available to the process. The cap keeps an absurd request (say
// 2^31 - 1) from making the threading runtime try to start that many threads and abort the
// process; no result depends on the team size.
int teamSizeFor(int requestedThreads);

}  // namespace lmv
