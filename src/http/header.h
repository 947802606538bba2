// HTTP header fields: an ordered multimap with case-insensitive names.
//
// Names are stored in canonical form ("content-type" becomes "Content-Type").
// Thread-safety: a Header is a plain value; synchronise access when sharing one.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace davsite::platform::http {

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // Returns the first value of name, or "" when absent.
  std::string_view Get(std::string_view name) const;
  // Returns true iff name has at least one value.
  bool Has(std::string_view name) const;
  // Returns every value of name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // Replaces every value of name with value.
  void Set(std::string_view name, std::string_view value);
  // Adds one more value of name.
  void Add(std::string_view name, std::string_view value);
  // Removes every value of name.
  void Del(std::string_view name);

  const std::vector<Field>& Fields() const { return fields_; }

  // Returns the canonical form of a header name.
  static std::string Canonical(std::string_view name);

 private:
  std::vector<Field> fields_;
};

}  // namespace davsite::platform::http
