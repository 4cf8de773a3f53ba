// Test build only (late_release.cpp): with ORVANE_E2E_RELEASE_LATE=1, the
// release of a tap waits in the event queue until the page's move request has
// been handled. Call once the page has loaded (GTK is running and the page's
// message handler exists); without the switch it does nothing.
#pragma once

void release_after_move_request_if_asked();
