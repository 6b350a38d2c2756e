/*
 * Drives the PIN pad over its port as a series of commands, each of which waits for its reply
 * before the next is sent. Connecting asks for information, checks the keys and corrects the
 * clock. Configuring then loads the stored contact files and after them the contactless ones.
 * Every command passes through one exchange, which turns silence, a broken frame or an error
 * status into the same connection error. The first failure ends the whole sequence.
 */
#include "tessaro/derarevi/pinpad/bluepad50/bluepad50.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/payment_settings.h"
#include "tessaro/derarevi/pinpad/bluepad50/commands.h"
#include "tessaro/derarevi/pinpad/bluepad50/file_parser.h"
#include "tessaro/derarevi/pinpad/bluepad50/responses.h"
#include "tessaro/derarevi/pinpad/time_limits.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/platform/documents/charset.h"

namespace tessaro::derarevi {

namespace {

constexpr std::uint8_t kErrorStatus = 0x9F;
// A single bit in the status: 0x05 has it and passes, 0x03 does not.
constexpr std::int64_t kKeysAreReady = 0x04;
constexpr platform::Duration kClockTolerance = 60s;

std::optional<Bytes> imageOf(std::string_view text, std::string_view category, std::uint8_t templateTag) {
  // In a contact file the image is found by the template tag written as two lowercase hex digits.
  // A contactless file is parsed as a whole, and only its sale image is used.
  if (category == FileCategoryConfiguration)
    return Bluepad50FileParser::getFileBytes(text, toHexLower(Bytes{templateTag}));
  const auto images = Bluepad50FileParser::getContactlessConfig(text);
  return images ? std::optional(images->sale) : std::nullopt;
}

}  // namespace

Result<> Bluepad50::identify(const std::string& /*modelNumber*/) {
  if (auto informed = perform(Bluepad50Commands::getGetInformationCommand()); !informed) return informed;
  DeraReviMobileLocalProperties::sharedInstance().setContactlessDevice(false);
  return checkKeys().and_then([this] { return setClock(); });
}

Result<> Bluepad50::checkKeys() {
  const auto reply = exchange(Bluepad50Commands::getKeyStatusCommand());
  if (!reply) return fail(reply.error());
  // A reply that cannot be read counts as 0, which means that the keys are not ready.
  const std::int64_t status = Bluepad50Responses::processKeyStatusResponse(*reply).value_or(0);
  if ((status & kKeysAreReady) == 0) return failWith(LibraryError::pinPadNotConnected);
  return {};
}

Result<> Bluepad50::setClock() {
  const auto reply = exchange(Bluepad50Commands::getGetDateAndTimeCommand());
  if (!reply) return fail(reply.error());
  const auto padTime = Bluepad50Responses::processGetDateTimeResponse(*reply);
  const auto now = platform::wallTime();
  // The difference counts in both directions, so a clock 59 seconds fast or slow is left alone and
  // one 61 seconds off is set. A time that cannot be read is also replaced.
  if (padTime && std::chrono::abs(*padTime - now) <= kClockTolerance) return {};
  return perform(Bluepad50Commands::getSetDateAndTimeCommand(now));
}

Result<> Bluepad50::configure(const platform::Task& announceUpdate) {
  announceUpdate();
  return loadFiles(FileCategoryConfiguration).and_then([this] {
    return loadFiles(FileCategoryContactlessConfiguration);
  });
}

Result<> Bluepad50::loadFiles(std::string_view category) {
  const auto files = configuration().getIdentifiers(category);
  if (!files) return fail(files.error());
  // No stored list means nothing to load, which is a success.
  for (const auto& [identifier, version] : files->value_or(SQLiteHelper::Versions{})) {
    const auto templateTag = Bluepad50Utils::templateForFileIdentifier(identifier);
    // A file without a known template has no place on the pad and is passed over, whereas a known
    // one with missing or unreadable data fails the loading.
    if (!templateTag) continue;
    const auto text = configuration().getData(identifier, category);
    if (!text) return fail(text.error());
    const auto image = *text ? imageOf(asText(**text), category, *templateTag) : std::nullopt;
    if (!image) return failWith(LibraryError::fileDataInvalid);
    if (auto loaded = loadFile(*templateTag, *image); !loaded) return loaded;
  }
  return {};
}

Result<> Bluepad50::loadFile(std::uint8_t templateTag, ByteView image) {
  // At least 1, because with a chunk size of 0 the offset would never advance and the loop would
  // not end.
  const std::size_t chunkSize = std::max<std::size_t>(paymentSettings().get().bluepad50ChunkSize, 1);
  if (auto started = perform(Bluepad50Commands::getStartFileLoad(templateTag)); !started) return started;
  // An image of 2500 bytes in chunks of 1024 goes out at offsets 0, 1024 and 2048, the last with
  // 452 bytes. An empty image sends only the start and the end.
  for (std::size_t offset = 0; offset < image.size(); offset += chunkSize) {
    const ByteView chunk = image.subspan(offset, std::min(chunkSize, image.size() - offset));
    if (auto written = perform(Bluepad50Commands::getWriteFileCommand(chunk, offset)); !written) return written;
  }
  return perform(Bluepad50Commands::getEndFileLoad());
}

Result<> Bluepad50::show(std::string_view text) {
  // Latin-1 is preferred, and table 1 selects Latin-2 for a text that does not fit it. If neither
  // can hold the text, no command is made and the result is `requestInvalid`.
  const std::int32_t codeTable = platform::encodeText(text, platform::Charset::latin1) ? 0 : 1;
  return perform(Bluepad50Commands::getDisplayTextCommand(split(text, "\n"), codeTable));
}

Result<Bytes> Bluepad50::exchange(const std::optional<Bluepad50Command>& command) {
  if (!command) return failWith(LibraryError::requestInvalid);
  // Bytes left over from an earlier exchange would otherwise be read as the reply to this command.
  port().discardInput();
  if (const auto sent = port().write(command->getPacketData()); !sent) return fail(sent.error());

  // Set once for the whole reply, so a pad that sends a few bytes at a time cannot extend the
  // wait.
  const auto deadline = platform::deadlineAfter(kCommandTimeLimit);
  Bluepad50FrameReader reader;
  while (true) {
    const Bytes bytes = port().read(deadline).value_or(Bytes{});
    reader.append(bytes);
    auto message = reader.next();
    // A failed read was turned into no bytes above, so it ends here just as a timeout does.
    if (bytes.empty() || !message) return failWith(LibraryError::pinPadNotConnected);
    // The frame is not complete yet, so more bytes are read and appended.
    if (!*message) continue;
    if ((*message)->front() == kErrorStatus) return failWith(LibraryError::pinPadNotConnected);
    return std::move(**message);
  }
}

Result<> Bluepad50::perform(const std::optional<Bluepad50Command>& command) {
  return exchange(command).map([](const Bytes& /*message*/) {});
}

}  // namespace tessaro::derarevi
