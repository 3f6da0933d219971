#include "platform/memory.hpp"

#include <malloc.h>

namespace skyvane {

void return_large_blocks_to_the_system() {
    // Setting the bound fixes it (and the trim bound with it) for the life of the process.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace skyvane
