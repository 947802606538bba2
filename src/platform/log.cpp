#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <utility>

#include <fmt/core.h>

#include "platform/json.h"
#include "platform/line_writer.h"
#include "platform/strings.h"

namespace davsite::platform::log {

std::atomic<int> internal::g_level{static_cast<int>(Level::Info)};

namespace {

std::atomic<bool> g_json{false};
std::mutex g_sink_mu;
std::function<void(std::string_view)> g_sink;  // guarded by g_sink_mu
std::atomic<bool> g_has_sink{false};

// The tap that receives what the calling thread writes, if any.
thread_local Tap* t_tap = nullptr;

// The "2026/12/21 08:48:00 " prefix, formatted once per second per thread.
const std::string& timePrefix(std::time_t t) {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  if (t != last) {
    last = t;
    std::tm tm{};
    localtime_r(&t, &tm);
    text = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
  }
  return text;
}

// The '{"time":"2026-12-21T08:48:00+01:00",' prefix of a JSON record, formatted once per
// second per thread.
const std::string& jsonTimePrefix(std::time_t t) {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  if (t != last) {
    last = t;
    std::tm tm{};
    localtime_r(&t, &tm);
    const long off = tm.tm_gmtoff / 60;
    const long abs_off = off < 0 ? -off : off;
    text = fmt::format("{{\"time\":\"{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}\",", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+', abs_off / 60,
                       abs_off % 60);
  }
  return text;
}

// The part of a record before its level, in the current format.
const std::string& recordPrefix(std::time_t t) {
  return g_json.load(std::memory_order_relaxed) ? jsonTimePrefix(t) : timePrefix(t);
}

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// Non-ASCII code points that are not printable: C1 controls, format characters and the
// separators other than the ordinary space.
bool isPrintableRune(int32_t cp) {
  if (cp < 0xA0) return false;
  if (cp == 0xAD || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) ||
      (cp >= 0x205F && cp <= 0x206F) || cp == 0xFEFF || cp == 0x3000 || (cp >= 0xFFF9 && cp <= 0xFFFB)) {
    return false;
  }
  return true;
}

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F) return true;
      ++i;
      continue;
    }
    auto [cp, len] = DecodeRune(s, i);
    if (cp < 0 || !isPrintableRune(cp)) return true;
    i += len;
  }
  return false;
}

// Appends s quoted and escaped to out.
void appendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    // A run of ASCII that stays as it is goes in with one append.
    size_t run = i;
    while (run < s.size()) {
      const auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      continue;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (b < 0x20 || b == 0x7F) out += fmt::format("\\x{:02x}", b);
          else out.push_back(static_cast<char>(b));
      }
      ++i;
      continue;
    }
    auto [cp, len] = DecodeRune(s, i);
    if (cp < 0) {
      out += fmt::format("\\x{:02x}", b);
    } else if (!isPrintableRune(cp)) {
      out += cp > 0xFFFF ? fmt::format("\\U{:08x}", cp) : fmt::format("\\u{:04x}", cp);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

// Appends text to out as written in a record (see QuoteIfNeeded).
void appendQuotedIfNeeded(std::string& out, std::string_view text) {
  if (needsQuoting(text)) appendQuoted(out, text);
  else out.append(text);
}

// Whether a value that is not free text can stand in JSON as it is: a number or a boolean.
bool jsonLiteral(std::string_view v) {
  if (v == "true" || v == "false") return true;
  if (v.empty()) return false;
  std::size_t i = v[0] == '-' ? 1 : 0;
  if (i == v.size()) return false;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
  }
  return true;
}

// Appends the JSON record from its level on to out.
void appendJsonBody(std::string& line, Level level, std::string_view msg, std::span<const Attr> attrs) {
  line += "\"level\":\"";
  line += levelName(level);
  line += "\",\"msg\":";
  json::AppendString(line, msg);
  for (const Attr& a : attrs) {
    line.push_back(',');
    json::AppendString(line, a.key);
    line.push_back(':');
    if (!a.free_text && jsonLiteral(a.value)) line += a.value;
    else json::AppendString(line, a.value);
  }
  line += "}\n";
}

// Appends the record line from its level on to out.
void appendRecordBody(std::string& line, Level level, std::string_view msg, std::span<const Attr> attrs) {
  if (g_json.load(std::memory_order_relaxed)) {
    appendJsonBody(line, level, msg, attrs);
    return;
  }
  line += levelName(level);
  line.push_back(' ');
  line.append(msg);
  for (const Attr& a : attrs) {
    line.push_back(' ');
    appendQuotedIfNeeded(line, a.key);
    line.push_back('=');
    if (a.free_text) appendQuotedIfNeeded(line, a.value);
    else line += a.value;
  }
  line.push_back('\n');
}

// Appends the record line to out; FormatRecord without the allocation of a new line. Returns
// where in line the record's body (from its level on) starts.
std::size_t appendRecord(std::string& line, std::chrono::system_clock::time_point when, Level level,
                         std::string_view msg, std::span<const Attr> attrs) {
  line += recordPrefix(std::chrono::system_clock::to_time_t(when));
  const std::size_t body = line.size();
  appendRecordBody(line, level, msg, attrs);
  return body;
}

// Sends a whole record line to the sink or the writer of standard error.
void emit(Level level, std::string_view line) {
  if (g_has_sink.load(std::memory_order_relaxed)) {
    std::lock_guard lock(g_sink_mu);
    if (g_sink) {
      g_sink(line);
      return;
    }
  }
  // Whole lines go to the batched writer of standard error; an error is on its way to the
  // log before the caller goes on.
  StderrLines().Write(line);
  if (level >= Level::Error) StderrLines().Flush();
}

// Writes the fraction of v (which has `prec` decimal digits below the unit) with trailing
// zeros removed, then the integer part; mirrors the usual compact duration format.
std::string fracAndInt(uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = v % 10;
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (print) out += "." + frac;
  return out;
}

// Returns v, or its first kMaxAttrBytes bytes (ending on a whole UTF-8 sequence) followed by
// a note of its full length, so that a hostile path or header cannot fill the log.
std::string cutValue(std::string_view v) {
  if (v.size() <= kMaxAttrBytes) return std::string(v);
  std::size_t end = kMaxAttrBytes;
  while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}...[cut, {} bytes in all]", v.substr(0, end), v.size());
}

}  // namespace

Attr::Attr(std::string_view k, std::string_view v) : key(k), value(cutValue(v)) {}
Attr::Attr(std::string_view k, const error& err) : key(k), value(cutValue(Text(err))) {}
Attr::Attr(std::string_view k, std::int64_t v) : key(k), value(std::to_string(v)), free_text(false) {}
Attr::Attr(std::string_view k, std::uint64_t v) : key(k), value(std::to_string(v)), free_text(false) {}
Attr::Attr(std::string_view k, bool v) : key(k), value(v ? "true" : "false"), free_text(false) {}
Attr::Attr(std::string_view k, std::chrono::nanoseconds d) : key(k), value(FormatDuration(d)), free_text(false) {}
Attr::Attr(std::string_view k, const std::vector<std::string>& list) : key(k) {
  value.push_back('[');
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) value += ' ';
    value += list[i];
    if (value.size() > kMaxAttrBytes) break;
  }
  value += ']';
  if (value.size() > kMaxAttrBytes) value = cutValue(value);
}

void SetLevel(Level level) { internal::g_level.store(static_cast<int>(level)); }
Level GetLevel() { return static_cast<Level>(internal::g_level.load()); }
void SetFormat(Format format) { g_json.store(format == Format::Json); }

Result<Level> ParseLevel(std::string_view name) {
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"debug", Level::Debug}, {"info", Level::Info}, {"warn", Level::Warn}, {"error", Level::Error}};
  for (const auto& [n, level] : kLevels) {
    if (EqualFold(name, n)) return level;
  }
  return std::unexpected(Errorf("invalid level \"{}\": want debug, info, warn or error", name));
}

Result<Format> ParseFormat(std::string_view name) {
  if (EqualFold(name, "text")) return Format::Text;
  if (EqualFold(name, "json")) return Format::Json;
  return std::unexpected(Errorf("invalid format \"{}\": want text or json", name));
}

void SetSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_sink_mu);
  g_has_sink.store(static_cast<bool>(sink));
  g_sink = std::move(sink);
}

std::string QuoteIfNeeded(std::string_view text) {
  std::string out;
  appendQuotedIfNeeded(out, text);
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  const bool neg = ns < 0;
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      out = fracAndInt(u, 3) + "µs";
    } else {
      out = fracAndInt(u, 6) + "ms";
    }
  } else {
    const uint64_t secs = u / 1'000'000'000ULL;
    std::string s = fracAndInt(u % 60'000'000'000ULL, 9) + "s";
    const uint64_t mins = secs / 60;
    if (mins > 0) {
      const uint64_t hours = mins / 60;
      s = std::to_string(mins % 60) + "m" + s;
      if (hours > 0) s = std::to_string(hours) + "h" + s;
    }
    out = s;
  }
  return neg ? "-" + out : out;
}

std::string FormatRecord(std::chrono::system_clock::time_point when, Level level, std::string_view msg,
                         std::initializer_list<Attr> attrs) {
  std::string line;
  line.reserve(128);
  (void)appendRecord(line, when, level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
  return line;
}

void Write(Level level, std::string_view msg, std::span<const Attr> attrs) {
  if (!Enabled(level)) return;
  // Each thread formats into its own buffer, which keeps its capacity from record to record.
  thread_local std::string line;
  line.clear();
  const std::size_t body = appendRecord(line, std::chrono::system_clock::now(), level, msg, attrs);
  if (t_tap != nullptr) t_tap->Keep(false, level, std::string_view(line).substr(body));
  emit(level, line);
}

void Stdout(std::string_view lines, Level level) {
  if (!Enabled(level)) return;
  if (t_tap != nullptr) t_tap->Keep(true, level, lines);
  StdoutLines().Write(lines);
}

Tap* SetThreadTap(Tap* tap) { return std::exchange(t_tap, tap); }

void WriteAgain(std::span<const TappedLine> lines) {
  // Records go out in runs, one queueing for a run instead of one each; a line on standard
  // output ends a run, so the order stays as written. A sink takes each line by itself.
  thread_local std::string run;
  run.clear();
  const bool sink = g_has_sink.load(std::memory_order_relaxed);
  Level highest = Level::Debug;
  auto endRun = [&] {
    if (!run.empty()) emit(highest, run);
    run.clear();
    highest = Level::Debug;
  };
  std::string_view prefix;
  for (const TappedLine& l : lines) {
    if (l.stdout_lines) {
      endRun();
      Stdout(l.text, l.level);
      continue;
    }
    // A level raised since the recording drops what it drops now.
    if (!Enabled(l.level)) continue;
    if (t_tap != nullptr) t_tap->Keep(false, l.level, l.text);
    if (prefix.empty()) prefix = recordPrefix(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    run += prefix;
    run += l.text;
    highest = std::max(highest, l.level);
    if (sink) endRun();
  }
  endRun();
}

void FailureRun::Failed(std::initializer_list<Attr> attrs) {
  const bool first = !failing_.exchange(true);
  Write(first ? Level::Error : Level::Debug, failed_, attrs);
}

void FailureRun::Succeeded() {
  // The load keeps the common case (no run going on) free of a write to the shared flag.
  if (failing_.load(std::memory_order_relaxed) && failing_.exchange(false) && !recovered_.empty()) {
    Write(Level::Info, recovered_);
  }
}

}  // namespace davsite::platform::log
