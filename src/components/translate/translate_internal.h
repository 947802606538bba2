// The steps of the language middleware below its contract, for its own sources and tests.
#pragma once

#include <string>
#include <string_view>

#include "components/translate/translate.h"

namespace davsite::translate {

// Returns the language of svc for an "Accept-Language" value: the first entry, in header
// order, whose tag or base tag is supported; else the default language.
std::string detectLanguage(const Service& svc, std::string_view header);

}  // namespace davsite::translate
