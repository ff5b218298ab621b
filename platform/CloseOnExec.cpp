/*
 * Sets close-on-exec on a descriptor and keeps its other flags.
 */
#include "platform/CloseOnExec.h"

#include <fcntl.h>

bool SetCloseOnExec(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFD);
  return flags >= 0 && fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) == 0;
}
