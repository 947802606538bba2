/*
 * Turns language prefixes in URLs into a context value and back into links. The middleware either
 * strips a supported first segment and passes the service and language on in the request context,
 * or redirects to a prefixed path. Later code reads both back from that context through the free
 * functions, which fall back to empty results or unprefixed paths when nothing was recorded.
 */
#include "components/translate/translate.h"

#include "internal/translate.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/url.h"

namespace davsite::translate {
namespace {

// Request-context keys of this package.
struct contextKey {
  // Values are set and looked up by the address of the two constants below, so writer and reader
  // must use the same object, not an equal copy.
  const char* name;
};
const contextKey kServiceKey{"translationService"};
const contextKey kLanguageKey{"language"};

std::shared_ptr<const Service> serviceFrom(const platform::Context& ctx) {
  const std::any* v = ctx.Value(&kServiceKey);
  // The pointer form of any_cast gives null on another type, so the value must be stored as
  // exactly shared_ptr<const Service>, which is what shared_from_this yields in the const methods
  // below.
  const auto* svc = v ? std::any_cast<std::shared_ptr<const Service>>(v) : nullptr;
  return svc ? *svc : nullptr;
}

std::string_view trimSpace(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string joinClean(std::string_view lang, const std::vector<std::string>& pp, size_t from) {
  std::string joined;
  auto add = [&](std::string_view part) {
    if (part.empty()) return;
    if (!joined.empty()) joined.push_back('/');
    joined.append(part);
  };
  add(lang);
  for (size_t i = from; i < pp.size(); ++i) add(pp[i]);
  // Returns before Clean, so the result does not depend on what Clean makes of an empty path.
  if (joined.empty()) return "";
  // The result goes into links: each segment is percent-encoded as a path segment, so that a
  // page name with "%", a space, "#" or "?" comes back as the same name.
  const std::string cleaned = platform::url::Clean(joined);
  std::string out;
  for (std::string_view segment : platform::Split(cleaned, '/')) {
    if (!out.empty()) out.push_back('/');
    out += platform::url::EscapeSegment(segment);
  }
  return out;
}

}  // namespace

// The default language should be a key of the table: detectLanguage returns it unchecked, and a
// redirect to an unsupported prefix would not be recognised when it comes back.
Service::Service(std::map<std::string, Translations, std::less<>> translations, std::string defaultLanguage)
    : translations_(std::move(translations)), defaultLanguage_(std::move(defaultLanguage)) {}

bool Service::Supports(std::string_view code) const { return translations_.find(code) != translations_.end(); }

std::vector<std::string> Service::SupportedLanguages() const {
  std::vector<std::string> out;
  for (const auto& [code, _] : translations_) out.push_back(code);
  return out;
}

// Quality weights are cut off at ";" and play no part. For "fr-CH, en;q=0.5, de" with de and en
// supported, "fr-CH" and its base "fr" fail, then "en" wins although "de" has no lower weight.
std::string detectLanguage(const Service& svc, std::string_view header) {
  if (header.empty()) return svc.DefaultLanguage();
  while (true) {
    const auto comma = header.find(',');
    const std::string_view part = trimSpace(header.substr(0, comma));
    const std::string_view tag = part.substr(0, part.find(';'));
    if (svc.Supports(tag)) return std::string(tag);
    const std::string_view base = tag.substr(0, tag.find('-'));
    if (svc.Supports(base)) return std::string(base);
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return svc.DefaultLanguage();
}

platform::http::Handler Service::Middleware(platform::http::Handler next) const {
  // Needs a Service owned by a shared_ptr, otherwise this throws; the captured pointer keeps the
  // service alive as long as the handler.
  auto self = shared_from_this();
  return [self, next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
    std::vector<std::string_view> segs;
    std::string_view rest = r.path;
    // Empty segments are dropped, so "//en//a/" yields "en" and "a", and next sees "/a" without
    // the trailing slash.
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      const std::string_view seg = rest.substr(0, slash);
      if (!seg.empty()) segs.push_back(seg);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (!segs.empty() && self->Supports(segs.front())) {
      // The segments are views into r.path, so the language and the new path are both built as own
      // strings before r.path is replaced.
      const std::string lang(segs.front());
      std::string path;
      for (size_t i = 1; i < segs.size(); ++i) {
        path.push_back('/');
        path.append(segs[i]);
      }
      if (path.empty()) path = "/";
      r.path = std::move(path);
      r.ctx = r.ctx.WithValue(&kServiceKey, self).WithValue(&kLanguageKey, lang);
      next(w, r);
      return;
    }
    // An unsupported language code is an ordinary segment here: "/fr/about" with German chosen
    // redirects to "/de/fr/about". The request itself is left unchanged and next does not run.
    const std::string lang = detectLanguage(*self, r.header.Get("Accept-Language"));
    // r.path is decoded: escape it again, or a "?", "#" or "%" in a segment would end the
    // path or start an escape in the Location.
    std::string target = "/" + lang + platform::url::EscapePath(r.path);
    // The query is still in its raw form, so it is appended without escaping.
    if (!r.raw_query.empty()) target += "?" + r.raw_query;
    platform::log::Debug("redirecting for translated url", {{"old", r.path}, {"new", target}});
    platform::http::Redirect(w, r, target, 302);
  };
}

platform::Context Service::InLanguage(const platform::Context& ctx, const std::string& lang) const {
  return ctx.WithValue(&kServiceKey, shared_from_this()).WithValue(&kLanguageKey, lang);
}

std::shared_ptr<const Service> New() {
  return std::make_shared<const Service>(
      std::map<std::string, Translations, std::less<>>{{"de", {{"home", "Startseite"}}}, {"en", {{"home", "Home"}}}},
      "de");
}

std::string Language(const platform::Context& ctx) {
  const std::any* v = ctx.Value(&kLanguageKey);
  const auto* lang = v ? std::any_cast<std::string>(v) : nullptr;
  return lang ? *lang : "";
}

std::vector<std::string> SupportedLanguages(const platform::Context& ctx) {
  auto svc = serviceFrom(ctx);
  if (!svc) {
    platform::log::Error("could not extract translation service from context for getting supported languages");
    return {};
  }
  return svc->SupportedLanguages();
}

std::string PathForLang(const platform::Context& ctx, std::string_view lang, const std::vector<std::string>& pp) {
  platform::log::Info("path for lang", {{"path", pp}});
  auto svc = serviceFrom(ctx);
  if (!svc) {
    platform::log::Error("could not extract translation service from context for translating path",
                         {{"ctx", ctx.String()}, {"path", pp}});
    // Without a service no segment can be recognised as a language, so lang is left out and pp is
    // kept whole: {"de","about"} gives "de/about".
    return joinClean("", pp, 0);
  }
  // The emptiness test must come first, as front() on an empty vector is undefined. Only one
  // leading language segment is skipped.
  const size_t from = !pp.empty() && svc->Supports(pp.front()) ? 1 : 0;
  return joinClean(lang, pp, from);
}

std::string Path(const platform::Context& ctx, const std::vector<std::string>& pp) {
  // Without a recorded language this passes "", which joinClean skips, so the path has no prefix.
  return PathForLang(ctx, Language(ctx), pp);
}

}  // namespace davsite::translate
