#include "common/parallel.hpp"

#include <omp.h>

namespace lmv {

int teamSizeFor(int requestedThreads)
{
    if (requestedThreads < 2) return 1;
    const int processors = omp_get_num_procs();
    return requestedThreads < processors ? requestedThreads : (processors > 1 ? processors : 1);
}

}  // namespace lmv
