/*
 * Holds images as rows of red, green, blue and alpha bytes, and converts them to and from PNG with
 * libpng's simplified interface. Access to single pixels goes through `offsetOf`, which tolerates
 * any coordinates. `toPng` insists on a buffer that fits the dimensions exactly, while `fromPng`
 * reads the header first and allocates only when the announced size is acceptable.
 */
#include "tessaro/platform/image/image.h"

#include <png.h>

namespace tessaro::platform {
namespace {

/// A few kilobytes of PNG can announce gigabytes of pixels.
constexpr std::uint64_t kMaxDecodedPixels = 64'000'000;

// `x` is tested by itself, because one beyond the width would land in the next row. The second
// test covers a buffer shorter than the dimensions claim. At width 4, (1, 2) is pixel 9 and starts
// at byte 36.
std::optional<std::size_t> offsetOf(const Image& image, std::size_t x, std::size_t y) {
  if (x >= image.width || y >= image.height) return std::nullopt;
  const std::size_t index = y * image.width + x;
  if (index >= image.pixels.size() / Image::kBytesPerPixel) return std::nullopt;
  return index * Image::kBytesPerPixel;
}

// The byte order is that of PNG_FORMAT_RGBA, which both conversions rely on.
void store(Bytes& pixels, std::size_t offset, Pixel colour) {
  pixels[offset] = colour.red;
  pixels[offset + 1] = colour.green;
  pixels[offset + 2] = colour.blue;
  pixels[offset + 3] = colour.alpha;
}

// libpng wants the structure zeroed and its version set. The destructor releases what an
// unfinished read still holds, and copies are forbidden because two would free the same state.
struct PngCodec : png_image {
  PngCodec() : png_image{} { version = PNG_IMAGE_VERSION; }
  PngCodec(const PngCodec&) = delete;
  PngCodec& operator=(const PngCodec&) = delete;
  ~PngCodec() { png_image_free(this); }
};

}  // namespace

Image Image::filled(std::size_t width, std::size_t height, Pixel colour) {
  Image image{width, height, Bytes(width * height * kBytesPerPixel)};
  for (std::size_t offset = 0; offset < image.pixels.size(); offset += kBytesPerPixel) {
    store(image.pixels, offset, colour);
  }
  return image;
}

// Divides instead of multiplying, as width times height could overflow. 400 bytes at width 10 are
// 100 pixels, and so need a height of 10.
bool Image::hasPixels() const {
  if (width == 0 || height == 0 || pixels.size() % kBytesPerPixel != 0) return false;
  const std::size_t count = pixels.size() / kBytesPerPixel;
  return count % width == 0 && count / width == height;
}

// Outside the image every pixel is clear, and `setPixel` does nothing there.
Pixel Image::pixel(std::size_t x, std::size_t y) const {
  const auto offset = offsetOf(*this, x, y);
  if (!offset) return kClearPixel;
  return {pixels[*offset], pixels[*offset + 1], pixels[*offset + 2], pixels[*offset + 3]};
}

void Image::setPixel(std::size_t x, std::size_t y, Pixel colour) {
  if (const auto offset = offsetOf(*this, x, y)) store(pixels, *offset, colour);
}

std::optional<Bytes> toPng(const Image& image) {
  // The limit is tested before the casts below could cut a size down to 32 bits.
  if (!image.hasPixels() || image.width > PNG_UINT_31_MAX || image.height > PNG_UINT_31_MAX) return std::nullopt;
  PngCodec codec;
  codec.width = static_cast<png_uint_32>(image.width);
  codec.height = static_cast<png_uint_32>(image.height);
  codec.format = PNG_FORMAT_RGBA;

  // An upper bound even for pixels that do not compress, so one pass suffices. Writing then sets
  // `size` to the bytes used.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(codec);
  Bytes png(size);
  if (png_image_write_to_memory(&codec, png.data(), &size, 0, image.pixels.data(), 0, nullptr) == 0) {
    return std::nullopt;
  }
  png.resize(size);
  png.shrink_to_fit();
  return png;
}

std::optional<Image> fromPng(ByteView png) {
  PngCodec codec;
  if (png_image_begin_read_from_memory(&codec, png.data(), png.size()) == 0) return std::nullopt;
  const std::uint64_t count = std::uint64_t{codec.width} * codec.height;
  // So far only the header has been read. The limit keeps the buffer below to 256 million bytes.
  if (count > kMaxDecodedPixels) return std::nullopt;

  // Replaces the format found in the file, so that libpng converts palettes and grey levels to
  // RGBA. As alpha is kept, no background colour is needed.
  codec.format = PNG_FORMAT_RGBA;
  Image image{codec.width, codec.height, Bytes(count * Image::kBytesPerPixel)};
  if (png_image_finish_read(&codec, nullptr, image.pixels.data(), 0, nullptr) == 0) return std::nullopt;
  return image;
}

}  // namespace tessaro::platform
