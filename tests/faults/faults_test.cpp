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
  HeldOptions options;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Built with a sanitizer, the davsite under test pays shadow memory and a quarantine on
  // every byte it holds: the same requests cost several times the resident memory.
  options.rss_ceiling_mib *= 4;
#endif
  const HeldReport report = RunHeld(options);
  std::cout << FormatHeld(options, report);
  for (const auto& failure : report.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(report.opened, options.heads + options.bodies);
}

}  // namespace
}  // namespace davsite::faults
