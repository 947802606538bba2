// The steps of the language middleware below its contract, for its own sources and tests.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_TRANSLATE
#error "internal to davsite_components_translate: include it from the module's own sources only"
#endif

#include <string>
#include <string_view>

#include "components/translate/translate.h"

namespace davsite::translate {

// Returns the language of svc for an "Accept-Language" value: the first entry, in header
// order, whose tag or base tag is supported; else the default language.
std::string detectLanguage(const Service& svc, std::string_view header);

}  // namespace davsite::translate
