/*
 * Installs itself as the sink of the global logger and stores each record, stripped of its time
 * stamp, under a mutex. The queries scan the stored lines under the same mutex and return copies,
 * so records may keep arriving meanwhile. Each new record wakes WaitFor, which counts again.
 */
#include "support/log_capture.h"

#include "platform/log.h"

namespace davsite::testsupport {
namespace {

// Drops "yyyy/mm/dd hh:mm:ss " and the line feed.
std::string strip(std::string_view line) {
  // The stamp takes 10 + 1 + 8 + 1 = 20 characters, so index 19 is its last space. A line of
  // another shape is kept whole.
  if (line.size() > 20 && line[4] == '/' && line[19] == ' ') line.remove_prefix(20);
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return std::string(line);
}

// The message starts after the level word.
bool hasMessage(const std::string& line, std::string_view msg) {
  const auto space = line.find(' ');
  if (space == std::string::npos) return false;
  std::string_view rest(line);
  rest.remove_prefix(space + 1);
  // The message must end at a space or at the line's end: "INFO saved id=1" matches "saved" but
  // not "save".
  return rest.substr(0, msg.size()) == msg && (rest.size() == msg.size() || rest[msg.size()] == ' ');
}

}  // namespace

LogCapture::LogCapture() : level_(platform::log::GetLevel()) {
  platform::log::SetLevel(platform::log::Level::Debug);
  platform::log::SetSink([this](std::string_view line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(strip(line));
    }
    cv_.notify_all();
  });
}

LogCapture::~LogCapture() {
  // The sink captures this, so it is replaced before the members it uses are destroyed.
  platform::log::SetSink(nullptr);
  platform::log::SetLevel(level_);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::Matching(std::string_view msg) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    if (hasMessage(l, msg)) out.push_back(l);
  }
  return out;
}

std::vector<std::string> LogCapture::Containing(std::string_view text) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    if (l.find(text) != std::string::npos) out.push_back(l);
  }
  return out;
}

bool LogCapture::WaitFor(std::string_view msg, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    // Counts from the start at each wake-up, so records written before the call count too, unless
    // Clear removed them.
    for (const auto& l : lines_) n += hasMessage(l, msg);
    return n >= count;
  });
}

void LogCapture::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

}  // namespace davsite::testsupport
