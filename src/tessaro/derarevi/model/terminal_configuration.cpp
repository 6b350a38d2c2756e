/*
 * Reads the applications of a terminal's XML configuration and looks up the value of a tag for a
 * card application. The parser collects applications with their contact EMV tags, `buildInstance`
 * sorts them with the longest identifier first, and the lookup depends on that order to find the
 * most specific match. Identifiers, tag ids and values are lower-cased on the way in, so lookups
 * ignore case.
 */
#include "tessaro/derarevi/model/terminal_configuration.h"

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/platform/documents/xml_reader.h"

namespace tessaro::derarevi {
namespace {

class TerminalConfigurationXmlParser : public platform::XmlHandler {
 public:
  std::vector<TerminalConfigurationApplication> applications;

 private:
  void startElement(std::string_view name, const platform::XmlAttributes& attributes) override {
    if (name == "Config") {
      inContactSection_ = attributes.find("type") == "EMV" && attributes.find("interface") == "contact";
    } else if (name == "Application") {
      startApplication(attributes);
    } else if (name == "Tag") {
      tagId_ = attributes.find("id");
      text_.clear();
    }
  }

  void startApplication(const platform::XmlAttributes& attributes) {
    const auto name = attributes.find("name");
    const auto aid = attributes.find("aid");
    const auto identifier = aid ? aid : attributes.find("rid");
    // An `aid` takes precedence over a `rid`, and only an entry without an `aid` counts as a RID.
    // Without a name or an identifier no application is opened.
    if (name && identifier) current_ = {.identifier = toLower(*identifier), .name = std::string(*name), .isRID = !aid};
  }

  void characters(std::string_view text) override { text_ += text; }

  void endElement(std::string_view name) override {
    if (name == "Config") {
      inContactSection_ = false;
    } else if (name == "Application") {
      // An application is kept whichever section it is in; only its tags depend on the section.
      if (current_) applications.push_back(std::move(*current_));
      // Moving out of an optional leaves it engaged, so without the reset a following incomplete
      // application would be stored from the leftovers.
      current_.reset();
    } else if (name == "Tag") {
      if (inContactSection_ && current_ && tagId_ && !text_.empty()) current_->addTag(*tagId_, text_);
      tagId_.reset();
    }
  }

  bool inContactSection_ = false;
  std::optional<TerminalConfigurationApplication> current_;
  OptionalText tagId_;
  std::string text_;
};

}  // namespace

void TerminalConfigurationApplication::addTag(std::string_view tagId, std::string_view value) {
  // A repeated tag id replaces the earlier value.
  tags[toLower(tagId)] = toLower(value);
}

OptionalText TerminalConfigurationApplication::getTagValForTagId(std::string_view tagId) const {
  const auto found = tags.find(toLower(tagId));
  return found == tags.end() ? OptionalText{} : found->second;
}

std::optional<TerminalConfiguration> TerminalConfiguration::buildInstance(std::string_view document) {
  TerminalConfigurationXmlParser parser;
  if (!platform::parseXmlText(document, parser)) return std::nullopt;
  TerminalConfiguration instance;
  instance.applications_ = std::move(parser.applications);
  // With a0000000031010 and a000000003 listed, the longer one is tried first, or the shorter would
  // hide it. Being stable, the sort leaves identifiers of equal length in document order.
  std::ranges::stable_sort(instance.applications_, std::greater{},
                           [](const auto& application) { return application.identifier.size(); });
  return instance;
}

OptionalText TerminalConfiguration::getTagValueForIdentifier(OptionalTextView identifier, std::string_view tagId,
                                                             bool matchRid) const {
  if (!identifier) return std::nullopt;
  const std::string wanted = toLower(*identifier);
  for (const auto& application : applications_) {
    if (wanted.starts_with(application.identifier) && (matchRid || !application.isRID)) {
      // The first match decides even if it lacks the tag; shorter identifiers are not tried after
      // it.
      return application.getTagValForTagId(tagId);
    }
  }
  return std::nullopt;
}

}  // namespace tessaro::derarevi
