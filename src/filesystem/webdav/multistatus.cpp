/*
 * Reads a multistatus body with expat and collects one DavResponse for each response element.
 * ParseMultistatus feeds the body in slices; expat calls the free functions onStart, onEnd and
 * onChars, which pass each event to the Reader set as user data. The Reader keeps a stack of the
 * known elements it is inside, gathers text for the leaf elements and stores it when they close. A
 * propstat is judged when it closes, and a response is added to the list when it closes. A DTD or
 * entity declaration stops the parse and fails the whole call.
 */
#include "internal/multistatus.h"

#include <expat.h>

#include <memory>

namespace davsite::filesystem {
namespace {

// Expat joins namespace and local name with the separator given to XML_ParserCreateNS, so "href"
// arrives as "DAV:|href". The "|" here and there must stay the same.
constexpr std::string_view kDav = "DAV:|";

// Where the reader stands, by the chain of DAV: elements that matter.
enum class At { Outside, Multistatus, Response, Href, Propstat, Status, Prop, Property, ResourceType };

struct Reader {
  XML_Parser parser = nullptr;
  std::vector<DavResponse> responses;
  bool refused = false;

  // Element stack; unknown elements only raise `skip` depth.
  std::vector<At> stack;
  // Depth inside an ignored element: 1 at the element itself, one more for each nested start.
  // While it is above 0 the stack stays untouched, so known names inside an ignored element have
  // no effect.
  int skip = 0;

  // Current response and property set under construction.
  DavResponse current;
  PropSet props;
  std::string status;
  std::string text;
  std::string property;  // local name of the property being read

  // Returns an empty view for a name outside the DAV: namespace; it matches no known element, so
  // start skips it.
  static std::string_view local(const char* name) {
    std::string_view n(name);
    if (n.substr(0, kDav.size()) != kDav) return {};
    return n.substr(kDav.size());
  }

  At top() const { return stack.empty() ? At::Outside : stack.back(); }

  void start(const char* name) {
    if (skip > 0) {
      ++skip;
      return;
    }
    const std::string_view n = local(name);
    At next = At::Outside;
    switch (top()) {
      case At::Outside:
        if (n == "multistatus") next = At::Multistatus;
        break;
      case At::Multistatus:
        if (n == "response") {
          next = At::Response;
          current = DavResponse{};
        }
        break;
      // A status directly under response is not known here and is skipped; only the one inside a
      // propstat counts.
      case At::Response:
        if (n == "href") next = At::Href;
        if (n == "propstat") {
          next = At::Propstat;
          props = PropSet{};
          status.clear();
        }
        break;
      case At::Propstat:
        if (n == "status") next = At::Status;
        if (n == "prop") next = At::Prop;
        break;
      case At::Prop:
        if (n == "resourcetype") {
          next = At::ResourceType;
        } else if (n == "displayname" || n == "getcontentlength" || n == "getcontenttype" || n == "getlastmodified") {
          next = At::Property;
          property = std::string(n);
        }
        break;
      case At::ResourceType:
        // The flag is all that is needed, so next stays Outside and the element is skipped like an
        // unknown one.
        if (n == "collection") props.collection = true;
        break;
      default: break;
    }
    if (next == At::Outside) {
      skip = 1;
      return;
    }
    // Skipped elements return before this line, so an unknown child inside an href does not wipe
    // the text gathered so far.
    text.clear();
    stack.push_back(next);
  }

  void end() {
    if (skip > 0) {
      --skip;
      return;
    }
    // Expat reports an end only for an element it has started, so with skip at 0 the stack is not
    // empty.
    const At at = top();
    stack.pop_back();
    switch (at) {
      case At::Href: current.href = text; break;
      case At::Status: status = text; break;
      // An empty element stores an empty string, which differs from the std::nullopt of an absent
      // property.
      case At::Property:
        if (property == "displayname") props.displayname = text;
        if (property == "getcontentlength") props.getcontentlength = text;
        if (property == "getcontenttype") props.getcontenttype = text;
        if (property == "getlastmodified") props.getlastmodified = text;
        break;
      case At::Propstat:
        // Decided at the closing tag because the status usually follows the properties. With a 404
        // set followed by two 200 sets, the first 200 set is kept.
        if (!current.props && status.find("200") != std::string::npos) current.props = props;
        break;
      case At::Response:
        responses.push_back(std::move(current));
        current = DavResponse{};
        break;
      default: break;
    }
    text.clear();
  }

  void chars(const char* s, int len) {
    if (skip > 0) return;
    const At at = top();
    // Expat may deliver one text in several calls, so the pieces are appended. Text between other
    // elements, such as indentation, is dropped.
    if (at == At::Href || at == At::Status || at == At::Property) text.append(s, static_cast<size_t>(len));
  }

  void refuse() {
    refused = true;
    // XML_FALSE makes the stop final: XML_Parse then reports an error, and refused tells it apart
    // from malformed XML.
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) { static_cast<Reader*>(data)->start(name); }
void XMLCALL onEnd(void* data, const XML_Char*) { static_cast<Reader*>(data)->end(); }
void XMLCALL onChars(void* data, const XML_Char* s, int len) { static_cast<Reader*>(data)->chars(s, len); }
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Reader*>(data)->refuse();
}
void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                      const XML_Char*, const XML_Char*) {
  static_cast<Reader*>(data)->refuse();
}

// Frees the parser on every return path of ParseMultistatus.
struct ParserDeleter {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

platform::Result<std::vector<DavResponse>> ParseMultistatus(std::string_view body) {
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, '|'));
  if (!parser) return std::unexpected(platform::New("xml: out of memory"));
  Reader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onChars);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  XML_SetEntityDeclHandler(parser.get(), onEntity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  // Feed in slices so that the length fits expat's int.
  constexpr size_t kSlice = 1 << 20;
  size_t offset = 0;
  // The body runs at least once, so an empty body still reaches expat as a final slice and fails
  // for having no root element. A body of 2.5 MiB goes in as 1, 1 and 0.5 MiB, with last true for
  // the third.
  do {
    const size_t n = std::min(kSlice, body.size() - offset);
    const bool last = offset + n == body.size();
    if (XML_Parse(parser.get(), body.data() + offset, static_cast<int>(n), last) != XML_STATUS_OK) {
      if (reader.refused) return std::unexpected(platform::New("xml: document type declarations are not accepted"));
      return std::unexpected(platform::Errorf("xml: {} at line {}", XML_ErrorString(XML_GetErrorCode(parser.get())),
                                              XML_GetCurrentLineNumber(parser.get())));
    }
    offset += n;
  } while (offset < body.size());
  if (reader.refused) return std::unexpected(platform::New("xml: document type declarations are not accepted"));
  return std::move(reader.responses);
}

}  // namespace davsite::filesystem
