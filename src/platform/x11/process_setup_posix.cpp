/*
 * Defines prepare_process() as a no-op, so calling it changes nothing here.
 */
#include "platform/process_setup.h"

namespace veltra::platform {

void prepare_process() {}

}  // namespace veltra::platform
