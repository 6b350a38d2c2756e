/*
 * Answers the terminal's request for the cardholder's signature. The request comes in through the
 * command port and moves to the main thread, where its fields are read, a time-out is started and
 * the delegate is told. The capture then ends in a submission, which turns the image into a
 * monochrome bitmap for the reply, or in the time-out, which replies with a status alone. The
 * timer in openCapture_ marks a capture as open, and whoever takes it out closes the capture.
 */
#include "tessaro/ikor/admin/signature_capture.h"

#include "tessaro/ikor/admin/delegate.h"
#include "tessaro/ikor/printing/bitmap_helper.h"

namespace tessaro::ikor {
namespace {

constexpr Tag kCaptureSignature = 0x60020002;
constexpr Tag kSignatureReturn = 0x40002145;
constexpr Tag kStatus = 0x40002150;
constexpr Tag kBitmap = 0x40002151;

enum class Status : std::uint8_t { submitted = 0, noSignature = 1, timedOut = 3 };

struct RequestField {
  Tag tag;
  std::uint64_t ICSignatureCaptureRequest::*member;
  std::string_view logLine;
};

constexpr RequestField kRequestFields[]{
    {0x40002140, &ICSignatureCaptureRequest::x, "%s Screen X: {}"},
    {0x40002141, &ICSignatureCaptureRequest::y, "%s Screen Y: {}"},
    {0x40002142, &ICSignatureCaptureRequest::width, "%s Screen Width: {}"},
    {0x40002143, &ICSignatureCaptureRequest::height, "%s Screen Height: {}"},
    {0x40002144, &ICSignatureCaptureRequest::timeout, "%s User Sign Timeout: {}"},
};

ICTLVTreeBuilder answerWith(Status status) {
  ICTLVTreeBuilder answer(replyTo(kCaptureSignature));
  answer.addChildWithTag(kStatus, static_cast<std::uint32_t>(status), 1);
  return answer;
}

/// Not dithered: that would fray the strokes.
std::optional<Bytes> toBitmapFile(const platform::Image& image) {
  // A failed grey conversion gives nothing, which submit reports as noSignature.
  const auto grey = iBPHelper::convertImageToGrayScale(image);
  return grey ? iBPHelper::gray8Bits2Monochrome(grey->upsideDown()) : std::nullopt;
}

}  // namespace

SignatureCapture::SignatureCapture(CommandPort port) : port_(port) {
  // The message is copied into the task because begin runs later, when this handler may have
  // returned.
  port_.serve(kCaptureSignature, "_processDoSignatureCapture:", [this](const ICTLVTreeElement& message, const Log&) {
    port_.channel().postToMain([this, message] { begin(message); });
  });
}

void SignatureCapture::begin(const ICTLVTreeElement& message) {
  const Log log = port_.enter("_processDoSignatureCaptureOnMainThread:");
  // Cleared first, so that a request without kSignatureReturn gets the bitmap even if the one
  // before it declined it.
  withholdsBitmap_ = false;
  ICSignatureCaptureRequest request;
  for (const ICTLVTreeElement& field : message.fields()) {
    for (const auto& [tag, member, logLine] : kRequestFields) {
      if (field.identifier() != tag) continue;
      request.*member = field.number(2);
      log.info(logLine, request.*member);
    }
    if (field.identifier() == kSignatureReturn) {
      withholdsBitmap_ = field.number(2) == 1;
      log.info("%s Signature return (0 = Yes, 1 = No): {}", field.number(2));
    }
  }

  // Opened before the delegate hears of it, so that a submission made at once is not followed by a time-out.
  const platform::Timer timer = platform::RunLoop::main().postAfter(std::chrono::seconds(request.timeout),
                                                                    port_.channel().whileAlive([this] { timeOut(); }));
  // A second request replaces the open capture, and the cancelled timer can no longer end the new
  // one early.
  if (const auto earlier = openCapture_.exchange(timer)) earlier->cancel();
  port_.channel().tellDelegate<ICAdministrationDelegate>(
      [&](auto& delegate) { delegate.shouldDoSignatureCapture(request); });
}

void SignatureCapture::timeOut() {
  const Log log = port_.enter("_signatureTimeoutExceeded");
  // Empty if a submission got here first; the answer is then its task, and the time-out stays
  // silent.
  if (!openCapture_.exchange(std::nullopt)) return;
  port_.messenger().replyWithData(answerWith(Status::timedOut).serializedBuffer());
  port_.channel().postToDelegate<ICAdministrationDelegate>(&ICAdministrationDelegate::signatureTimeoutExceeded);
  log.warn("%s");
}

bool SignatureCapture::submit(const std::optional<platform::Image>& image) {
  const Log log = port_.enter("submitSignatureWithImage:");
  // Taken out before the conversion, so that a time-out falling due meanwhile finds no open
  // capture and sends no second answer.
  if (const auto timer = openCapture_.exchange(std::nullopt)) timer->cancel();

  const std::optional<Bytes> bitmap = image ? toBitmapFile(*image) : std::nullopt;
  if (!bitmap) log.warn("%s Invalid Signature Data");
  ICTLVTreeBuilder answer = answerWith(bitmap ? Status::submitted : Status::noSignature);
  // Without a bitmap the field is still sent, but empty; only withholding leaves it out.
  if (!withholdsBitmap_) answer.addChildWithTag(kBitmap, bitmap.value_or(Bytes{}));
  port_.messenger().replyWithData(answer.serializedBuffer());
  return bitmap.has_value();
}

}  // namespace tessaro::ikor
