#include "platform/Process.h"

#include <sys/stat.h>

namespace platform {

void initProcess() { ::umask(077); }

}  // namespace platform
