/*
 * Reads the reader's answer as tagged objects: the first object's tag gives the outcome and its
 * children are encoded again into one hexadecimal string, while separate functions cut the masked
 * card number out of track 2.
 */
#include "tessaro/corvaflint/readers/melvo_template.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/melvo/replies.h"

namespace tessaro::corvaflint {

using namespace melvo;

CFTMelvoTemplate::CFTMelvoTemplate(const TLVList& answer) {
  constexpr TagNumber kLastTemplate = 0xE6;
  if (answer.empty()) return;
  const TagNumber number = answer.front().tagID();
  // E3 gives 3, approved; a tag outside the range leaves `other`.
  if (number > tag::kCommandData && number <= kLastTemplate)
    templateType = static_cast<Type>(number - tag::kCommandData);
  for (const MPITLVObject& child : answer.front().constructedTLVObject) {
    templateTLV += toHexUpper(MPITLVParser::encodeWithTag(child.tagID(), child.rawData));
  }
}

std::optional<std::string> maskedPANFromTrack2(std::string_view track2) {
  // A track in packed digits has "D" for "=".
  const std::size_t separator = track2.find(contains(track2, "=") ? '=' : 'D');
  if (separator == std::string_view::npos) return std::nullopt;
  // ";12**34=99" becomes "12**34".
  return replaceAll(track2.substr(0, separator), ";", "");
}

std::optional<std::string> maskedPANIn(const TLVList& answer) {
  auto track2 = textOfTag(answer, tag::kIccMaskedTrack2);
  if (!track2) track2 = textOfTag(answer, tag::kIccAlternativeMaskedTrack2);
  // With neither tag the text is empty and has no separator, so the result is nothing.
  return maskedPANFromTrack2(track2.value_or(""));
}

}  // namespace tessaro::corvaflint
