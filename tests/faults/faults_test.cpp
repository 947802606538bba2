// The short fault run: redis-server stopped and started again, Apache frozen and resumed,
// and a second davsite over a source that never answers, all under load (run.h). The
// checks are on answers, the deadline and the cache's content; the printed table has the
// times for whoever reads the log.
#include <gtest/gtest.h>

#include <iostream>

#include "faults/held.h"
#include "faults/run.h"

namespace davsite::faults {
namespace {

TEST(Faults, ServesThroughValkeyAndWebDavOutagesAndStoresNoFailure) {
  const Report report = RunFaults(FaultOptions{});
  std::cout << FormatReport(report);
  for (const auto& failure : report.failures) ADD_FAILURE() << failure;
  EXPECT_GT(report.audit.keys.size(), 2u) << "the audit saw hardly any keys";
}

TEST(Faults, HeldUnfinishedRequestsStayUnderTheMemoryCeilingAndTheSiteAnswers) {
  const HeldOptions options;
  const HeldReport report = RunHeld(options);
  std::cout << FormatHeld(options, report);
  for (const auto& failure : report.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(report.opened, options.heads + options.bodies);
}

}  // namespace
}  // namespace davsite::faults
