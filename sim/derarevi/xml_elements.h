// The little XML that the simulated servers need.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::sim {

struct FlatElement {
  std::string name;
  std::string text;  ///< Without that of its children.
  /// Only "name", "type", "reference", "result" and "level".
  std::map<std::string, std::string, std::less<>> attributes;
};

/// Every element, in the order of the start tags. None if the document is not well-formed.
std::vector<FlatElement> flatElements(std::string_view document);
/// The text of the first element with that name; empty if there is none.
std::string firstText(const std::vector<FlatElement>& elements, std::string_view name);

/// For text, and for attributes in double quotes.
std::string escapedXml(std::string_view text);

}  // namespace tessaro::sim
