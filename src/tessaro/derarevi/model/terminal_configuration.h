// The EMV tag values that terminal management sets for each card application.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi {

/// The identifier, the tags and their values are kept in lower case.
struct TerminalConfigurationApplication {
  void addTag(std::string_view tagId, std::string_view value);
  OptionalText getTagValForTagId(std::string_view tagId) const;

  std::string identifier;
  std::string name;
  bool isRID = false;  ///< The identifier names a provider, not one application.
  std::map<std::string, std::string, std::less<>> tags;
};

class TerminalConfiguration {
 public:
  /// Nothing for a document that is not well-formed.
  static std::optional<TerminalConfiguration> buildInstance(std::string_view document);

  /// The longest identifier first.
  const std::vector<TerminalConfigurationApplication>& applications() const { return applications_; }
  /// Only the application with the longest matching identifier is asked, even if it lacks the tag.
  OptionalText getTagValueForIdentifier(OptionalTextView identifier, std::string_view tagId, bool matchRid) const;

 private:
  std::vector<TerminalConfigurationApplication> applications_;
};

}  // namespace tessaro::derarevi
