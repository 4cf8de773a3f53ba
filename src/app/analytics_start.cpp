#include "app/analytics_start.h"

#include "analytics/session.h"

namespace orvane {

AnalyticsCell& process_analytics_cell() {
  // Never destroyed: the sender's thread and the exit's post may outlive run().
  static AnalyticsCell* const cell = new AnalyticsCell;
  return *cell;
}

}  // namespace orvane
