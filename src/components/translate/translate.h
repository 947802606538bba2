// translate (a component of the site): the languages, their URL prefixes and the visitor's language.
//
// Language prefixes: the table of supported languages, the middleware that strips the
// language prefix from request paths (or redirects paths without one to the browser's
// language), and the accessors views use to read the language and build paths.
//
// Thread-safety: a Service is immutable after New and shared by all requests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "platform/context.h"

namespace davsite::translate {

// Texts of one language, by translation key.
using Translations = std::map<std::string, std::string, std::less<>>;

class Service : public std::enable_shared_from_this<Service> {
 public:
  Service(std::map<std::string, Translations, std::less<>> translations, std::string defaultLanguage);

  // Returns a handler that strips a supported language prefix (recording the language in
  // the context) before running next, or redirects (302) a path without one to the
  // language chosen from "Accept-Language".
  platform::http::Handler Middleware(platform::http::Handler next) const;
  // Returns the default language code.
  const std::string& DefaultLanguage() const { return defaultLanguage_; }
  // Returns the supported language codes.
  std::vector<std::string> SupportedLanguages() const;
  // Returns true iff code is a supported language code (exact, case-sensitive).
  bool Supports(std::string_view code) const;
  // Returns ctx carrying this service and the language lang, as the middleware hands on a
  // request with that prefix (for answers outside the language prefixes, the sitemap).
  platform::Context InLanguage(const platform::Context& ctx, const std::string& lang) const;

 private:
  std::map<std::string, Translations, std::less<>> translations_;
  std::string defaultLanguage_;
};

// Returns the service with the built-in table (de, en) and default language de.
std::shared_ptr<const Service> New();

// Returns the current language from ctx, or "".
std::string Language(const platform::Context& ctx);
// Returns the supported languages of the service in ctx; logs and returns {} without one.
std::vector<std::string> SupportedLanguages(const platform::Context& ctx);
// Returns the path of pp for lang, without a leading "/": a leading supported language
// segment of pp is replaced by lang, the result is cleaned ("en", {"de","about"} gives
// "en/about") and each of its segments percent-encoded for use in a link ("a b%" gives
// "a%20b%25").
std::string PathForLang(const platform::Context& ctx, std::string_view lang, const std::vector<std::string>& pp);
// PathForLang with the current language.
std::string Path(const platform::Context& ctx, const std::vector<std::string>& pp);

}  // namespace davsite::translate
