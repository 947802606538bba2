#include "internal/setting_search.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/deadline.h"

namespace davsite::imaging {

namespace {

// log(1 - closeness), the quantity taken as linear in the setting.
double distance(double closeness) { return std::log(std::max(1e-9, 1.0 - closeness)); }

// The change of distance per setting step assumed while only one setting is known: about
// the middle of the photographs measured (a smooth dark picture changes five times less,
// a busy one twice as much). The jump it gives is bounded by kFirstJump, and one
// extrapolated from two settings by twice that.
constexpr double kSlope = -0.05;
constexpr int kFirstJump = 8;

}  // namespace

std::expected<std::optional<std::string>, std::string> SearchSetting(
    const SearchSpace& space, double target, std::size_t most,
    const std::function<std::expected<Trial, std::string>(int setting)>& trial) {
  const double want = distance(target);
  std::map<int, double> tried;  // setting -> distance
  std::optional<int> pass;      // the lowest setting that was close enough
  std::optional<int> fail;      // the highest setting that was not
  std::optional<std::string> best;
  int next = std::clamp(space.start, space.lowest, space.highest);
  for (int n = 0; n < space.tries; ++n) {
    // An encode costs up to a second or so; a request out of time waits for no more.
    if (n > 0 && platform::DeadlinePassed()) break;
    auto t = trial(next);
    if (!t) return std::unexpected(t.error());
    tried[next] = distance(t->closeness);
    if (t->closeness >= target) {
      if (!pass || next < *pass) {
        pass = next;
        if (t->bytes.size() < most) best = std::move(t->bytes);
      }
    } else {
      if (!fail || next > *fail) fail = next;
      // Every closer setting is larger still.
      if (t->bytes.size() >= most) break;
    }
    const int floor = fail ? *fail + 1 : space.lowest;
    const int ceiling = pass ? *pass - 1 : space.highest;
    if (floor > ceiling) break;
    // The two settings nearest the target give the slope; until there are two, kSlope.
    double guess;
    if (pass && fail) {
      const double dp = tried[*pass], df = tried[*fail];
      guess = *fail + (want - df) / (dp - df) * (*pass - *fail);
    } else {
      const int edge = pass ? *pass : *fail;
      double slope = kSlope;
      if (tried.size() >= 2) {
        const auto far = pass ? std::next(tried.begin()) : std::prev(tried.end(), 2);
        const double s = (far->second - tried[edge]) / (far->first - edge);
        if (s < 0) slope = s;
      }
      // Beyond the settings tried the line is a guess: the jump is bounded.
      const int bound = tried.size() == 1 ? kFirstJump : 2 * kFirstJump;
      guess = edge + std::clamp((want - tried[edge]) / slope, double(-bound), double(bound));
    }
    // Rounded towards closer, so that the guess tends to pass; the last one a step further,
    // as a miss there leaves the closest setting tried.
    const int last = n + 2 == space.tries ? 1 : 0;
    next = std::clamp(static_cast<int>(std::ceil(guess - 1e-9)) + last, floor, ceiling);
  }
  return best;
}

}  // namespace davsite::imaging
