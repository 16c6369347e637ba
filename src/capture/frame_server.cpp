#include "capture/frame_server.h"

namespace veltra::capture {

// Placeholder until the capture module lands.
void start_frame_server(FrameServerContext) {}

}  // namespace veltra::capture
