// What the properties read and write in the store directly: the last transaction's tags and the PIN pad files.
#include <fmt/format.h>

#include "tessaro/core/error.h"
#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/base64.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/pin_pad_names.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/store/named_values.h"

namespace tessaro::derarevi {
namespace {

using Properties = DeraReviMobilePropertiesImpl;
using Versions = std::optional<SQLiteHelper::Versions>;

// The reader and the writer share this key. Changing it would leave tags that are already stored
// out of reach.
constexpr std::string_view kLastTagsKey = "lastTransactionICCTags";
/// A PosMate is told a file's size in eight digits.
constexpr std::size_t kLargestThyronFile = 99'999'999;

// A missing value and an empty one both come back as an empty text, and only a failed read is an
// error. The callback fills `text` while `readValues` runs, and `map` then turns the success into
// that text.
Result<std::string> readLastTags() {
  std::string text;
  return SQLiteHelper()
      .readValues(TransactionDataTable,
                  [&](const NamedValues& values) { text = values.selectString(kLastTagsKey).value_or(""); })
      .map([&] { return text; });
}

}  // namespace

// The answer is a plain bool, so it can't report an error: a read that fails or throws counts as
// no tags.
bool Properties::areLastTransactionICCTagsAvailable() const {
  try {
    return !readLastTags().value_or("").empty();
  } catch (const Exception&) {
    return false;
  }
}

// Undoes the stored form, where "|" parts the items and "," parts tag from value: "95,00|9A,01"
// gives two tags, 95 with 00 and 9A with 01. Nothing stored gives `std::nullopt`, not an empty
// list, and one damaged item fails the whole call.
Result<OptionalList<CEXIccTag>> Properties::lastTransactionICCTags() const {
  const auto text = readLastTags();
  if (!text) return fail(text.error());
  if (text->empty()) return std::nullopt;
  std::vector<CEXIccTag> tags;
  for (const auto& item : split(*text, "|")) {
    const auto fields = split(item, ",");
    // A damaged item has no code of its own.
    if (fields.size() < 2) return failWith(0);
    tags.push_back(CEXIccTag::iccTagWithTag(fields[0], fields[1]));
  }
  return tags;
}

// Writes each tag as "tag,value", the form that `lastTransactionICCTags` splits again. The "|"
// between items is not added here, so it has to come from `insertStringArray`.
Result<> Properties::setLastTransactionICCTags(std::span<const CEXIccTag> tags) const {
  OptionalList<std::string> items;
  // The list must exist before the loop dereferences it. With no tags it stays unset and the loop
  // does not run.
  if (!tags.empty()) items.emplace();
  for (const auto& tag : tags) items->push_back(fmt::format("{},{}", orEmpty(tag.tag), orEmpty(tag.value)));
  return SQLiteHelper().writeValues(TransactionDataTable,
                                    [&](NamedValues& values) { values.insertStringArray(kLastTagsKey, items); });
}

// The gate for the PIN pad files: each method below gets its store through here, so without a PIN
// pad name they all fail with `pinPadMissing`.
Result<SQLiteHelper> Properties::storeForFiles() const {
  if (!hasText(pinpadName())) return failWith(LibraryError::pinPadMissing);
  return SQLiteHelper();
}

Result<> Properties::setFile(std::string_view identifier, std::string_view fileCategory, std::string_view data,
                             OptionalTextView version, OptionalTextView filename, std::string_view pinPadType) const {
  const auto store = storeForFiles();
  if (!store) return fail(store.error());
  // Deleting needs both to be missing. Empty data with a version goes on to the decoding and is
  // refused there as `fileDataInvalid`.
  if (data.empty() && !hasText(version)) return store->deleteFile(identifier, fileCategory);

  auto bytes = CCBase64::base64DecodeString(data);
  if (!bytes || bytes->empty()) return failWith(LibraryError::fileDataInvalid);
  // The limit is on the decoded bytes, not the longer base64 text. A file of 99,999,999 bytes
  // passes and one more byte is refused; other PIN pads have no limit here.
  if (PinPadUtils::isThyronPinPad(pinpadName()) && bytes->size() > kLargestThyronFile) {
    return failWith(LibraryError::fileTooLarge);
  }
  // The type stored is the caller's `pinPadType`, while the getters below search with
  // `getPinPadType()`.
  return store->replaceFile({.identifier = std::string(identifier),
                             .version = OptionalText(version),
                             .data = std::move(*bytes),
                             .filename = OptionalText(filename),
                             .fileCategory = std::string(fileCategory),
                             .pinPadType = std::string(pinPadType)});
}

// `and_then` runs the query only if there is a store; otherwise the error is passed on unchanged.
Result<Versions> Properties::getIdentifiers(std::string_view fileCategory) const {
  return storeForFiles().and_then([&](const SQLiteHelper& store) {
    return store.selectIdentifierVersionsFileCategory(fileCategory, getPinPadType());
  });
}

Result<Versions> Properties::getFileNameVersions(std::string_view fileCategory) const {
  return storeForFiles().and_then([&](const SQLiteHelper& store) {
    return store.selectFileNameVersionsFileCategory(fileCategory, getPinPadType());
  });
}

Result<std::optional<Bytes>> Properties::getData(std::string_view identifier, OptionalTextView version,
                                                 std::string_view fileCategory) const {
  return storeForFiles().and_then(
      [&](const SQLiteHelper& store) { return store.selectData(identifier, version, fileCategory, getPinPadType()); });
}

// Leaves the version open by passing `std::nullopt` to the full overload, which also does the PIN
// pad check.
Result<std::optional<Bytes>> Properties::getData(std::string_view identifier, std::string_view fileCategory) const {
  return getData(identifier, std::nullopt, fileCategory);
}

Result<OptionalText> Properties::getFilename(std::string_view identifier, OptionalTextView version,
                                             std::string_view fileCategory) const {
  return storeForFiles().and_then([&](const SQLiteHelper& store) {
    return store.selectFilename(identifier, version, fileCategory, getPinPadType());
  });
}

Result<OptionalText> Properties::getFilename(std::string_view identifier, std::string_view fileCategory) const {
  return getFilename(identifier, std::nullopt, fileCategory);
}

}  // namespace tessaro::derarevi
