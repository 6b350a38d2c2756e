/*
 * Draws shapes, images and text into an ARGB surface in memory through Cairo, with Pango laying
 * out the text. Each Canvas owns a surface and the Cairo context that draws on it; scale,
 * translation and clip live in that context, so they affect later calls until an enclosing
 * withSavedState or withAlpha undoes them. Images are converted to Cairo's premultiplied words on
 * the way in and back on the way out. Text uses one process-wide set of fonts behind a mutex,
 * which a TextLayout holds from its construction to its destruction.
 */
#include "tessaro/platform/graphics/canvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "tessaro/core/error.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"

namespace tessaro::platform {
namespace {

// Turns a C release function into a stateless deleter, so that a unique_ptr calls it when a scope
// ends, also by an exception.
template <auto release>
struct Releaser {
  void operator()(auto* object) const { release(object); }
};
template <typename T, auto release>
using Owned = std::unique_ptr<T, Releaser<release>>;

using Pixels = Owned<cairo_surface_t, cairo_surface_destroy>;
using FontDescription = Owned<PangoFontDescription, pango_font_description_free>;

constexpr unsigned kOpaque = 255;
/// Smaller factors have no inverse that Cairo can work with, and it would refuse all further drawing.
constexpr double kSmallestScale = 1e-6;
/// Pango counts in 1024ths of a unit, in an int.
constexpr double kWidestText = 1e6;
constexpr double kLargestFont = 4096;

Pixels makePixels(std::size_t width, std::size_t height) {
  if (width > Canvas::kMaxSide || height > Canvas::kMaxSide) {
    throw Exception{"InvalidArgument", "A picture is too large to draw"};
  }
  // Owned before its status is checked, because Cairo returns a surface object even on failure.
  Pixels pixels(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  if (cairo_surface_status(pixels.get()) != CAIRO_STATUS_SUCCESS) throw std::bad_alloc();
  return pixels;
}

// Rows are found by the stride, which Cairo may make longer than four bytes times the width.
unsigned char* addressOf(cairo_surface_t* pixels, std::size_t x, std::size_t y) {
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(pixels));
  return cairo_image_surface_get_data(pixels) + y * stride + x * sizeof(std::uint32_t);
}

// Cairo keeps a pixel as one native word, alpha highest, with the colour multiplied by the alpha.
std::uint32_t toWord(Pixel pixel) {
  // Adding half the divisor rounds to the nearest: red 200 at alpha 128 gives (25600 + 127) / 255
  // = 100.
  const auto multiplied = [pixel](unsigned part) { return (part * pixel.alpha + kOpaque / 2) / kOpaque; };
  return unsigned{pixel.alpha} << 24 | multiplied(pixel.red) << 16 | multiplied(pixel.green) << 8 |
         multiplied(pixel.blue);
}

Pixel fromWord(std::uint32_t word) {
  const unsigned alpha = word >> 24;
  // Alpha is the divisor below, so zero has to leave here.
  if (alpha == 0) return kClearPixel;
  // Not an exact inverse of toWord: 100 at alpha 128 gives (25500 + 64) / 128 = 199, where 200
  // went in. The limit covers a part that exceeds its alpha.
  const auto divided = [alpha](unsigned part) {
    return static_cast<std::uint8_t>(std::min(kOpaque, ((part & 0xFF) * kOpaque + alpha / 2) / alpha));
  };
  return {divided(word >> 16), divided(word >> 8), divided(word), static_cast<std::uint8_t>(alpha)};
}

Pixels toPixels(const Image& image) {
  Pixels pixels = makePixels(image.width, image.height);
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < image.width; ++x) {
      const std::uint32_t word = toWord(image.pixel(x, y));
      std::memcpy(addressOf(pixels.get(), x, y), &word, sizeof word);
    }
  }
  // The words were written behind Cairo's back, so it must be told before it reads them.
  cairo_surface_mark_dirty(pixels.get());
  return pixels;
}

void setColor(cairo_t* cairo, Color color) {
  cairo_set_source_rgba(cairo, color.red, color.green, color.blue, color.alpha);
}

void setPath(cairo_t* cairo, const Path& path, FillRule rule = FillRule::nonZero) {
  // Drops any path still in the context, which the new segments would otherwise extend. Points are
  // placed by the scale and translation in force at this moment.
  cairo_new_path(cairo);
  cairo_set_fill_rule(cairo, rule == FillRule::evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  for (const auto& [verb, points] : path.segments()) {
    switch (verb) {
      case Path::Verb::move:
        cairo_move_to(cairo, points[0].x, points[0].y);
        break;
      case Path::Verb::line:
        cairo_line_to(cairo, points[0].x, points[0].y);
        break;
      case Path::Verb::curve:
        cairo_curve_to(cairo, points[0].x, points[0].y, points[1].x, points[1].y, points[2].x, points[2].y);
        break;
      case Path::Verb::close:
        cairo_close_path(cairo);
        break;
    }
  }
}

// Splits the name at its first hyphen: "Sans-BoldOblique" gives the family "Sans" and a face that
// sets both bold and italic. Without a hyphen the whole name is the family and the face stays
// empty.
FontDescription describe(const Font& font) {
  const std::string family = font.name.substr(0, font.name.find('-'));
  const std::string_view face = std::string_view(font.name).substr(family.size());
  FontDescription description(pango_font_description_new());
  pango_font_description_set_family(description.get(), (family + ",sans-serif").c_str());
  pango_font_description_set_absolute_size(description.get(), std::clamp(font.size, 1.0, kLargestFont) * PANGO_SCALE);
  if (contains(face, "Bold")) pango_font_description_set_weight(description.get(), PANGO_WEIGHT_BOLD);
  if (contains(face, "Italic") || contains(face, "Oblique")) {
    pango_font_description_set_style(description.get(), PANGO_STYLE_ITALIC);
  }
  return description;
}

PangoAlignment toPango(TextAlignment alignment) {
  if (alignment == TextAlignment::center) return PANGO_ALIGN_CENTER;
  return alignment == TextAlignment::right ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
}

/// The installed fonts. Loading them is slow, so the process does it once and its threads take turns.
struct Fonts {
  Fonts() {
    // Unhinted, unrounded metrics make text take the same room at every scale.
    const Owned<cairo_font_options_t, cairo_font_options_destroy> options(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options.get());
    pango_context_set_round_glyph_positions(context, FALSE);
  }

  static Fonts& shared() {
    // Never destroyed, so that threads still running while the process exits can go on using it.
    static auto& fonts = *new Fonts;
    return fonts;
  }

  // Not recursive: a thread that has a TextLayout must not make another, nor call measureText,
  // until the first is gone.
  std::mutex mutex;
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_new());
};

/// Text broken into lines. It has the fonts to itself while it lives.
class TextLayout {
 public:
  TextLayout(std::string_view text, const Font& font, std::optional<double> width, TextAlignment alignment) {
    const std::string valid = utf8::encode(utf8::decode(text));
    pango_layout_set_font_description(layout_.get(), describe(font).get());
    pango_layout_set_text(layout_.get(), valid.c_str(), -1);
    pango_layout_set_alignment(layout_.get(), toPango(alignment));
    pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD_CHAR);
    // The limit keeps the converted width within an int: 1e6 times 1024 is about 1.02e9. If no
    // width is set, Pango does not wrap.
    if (width) pango_layout_set_width(layout_.get(), pango_units_from_double(std::clamp(*width, 0.0, kWidestText)));
  }

  Size size() const {
    // Pango gives even an empty layout the height of one line, so empty text is answered
    // separately.
    if (pango_layout_get_character_count(layout_.get()) == 0) return {};
    PangoRectangle extent;
    pango_layout_get_extents(layout_.get(), nullptr, &extent);
    return {std::ceil(pango_units_to_double(extent.width)), std::ceil(pango_units_to_double(extent.height))};
  }

  void draw(cairo_t* cairo, Point origin, Color color) const {
    setColor(cairo, color);
    cairo_move_to(cairo, origin.x, origin.y);
    pango_cairo_show_layout(cairo, layout_.get());
  }

 private:
  // Declared before layout_, so that the lock is taken before the layout is made and released only
  // after it is freed.
  std::lock_guard<std::mutex> turn_{Fonts::shared().mutex};
  Owned<PangoLayout, g_object_unref> layout_{pango_layout_new(Fonts::shared().context)};
};

}  // namespace

Size measureText(std::string_view text, const Font& font, std::optional<double> width) {
  return TextLayout(text, font, width, TextAlignment::left).size();
}

struct Canvas::Surface {
  // Must stay ahead of cairo, whose initializer reads it.
  Pixels pixels;
  Owned<cairo_t, cairo_destroy> cairo{cairo_create(pixels.get())};
};

Canvas::Canvas(std::size_t width, std::size_t height, Color background)
    : surface_(std::make_unique<Surface>(Surface{makePixels(width, height)})) {
  setColor(surface_->cairo.get(), background);
  cairo_paint(surface_->cairo.get());
}

// Defaulted here, where Surface is complete, because destroying the unique_ptr needs that. A
// moved-from canvas has no surface and may only be assigned to or destroyed.
Canvas::Canvas(Canvas&& other) noexcept = default;
Canvas& Canvas::operator=(Canvas&& other) noexcept = default;
Canvas::~Canvas() = default;

void Canvas::withSavedState(const std::function<void()>& draw) {
  cairo_save(surface_->cairo.get());
  // Owns nothing: its deleter is cairo_restore, which therefore runs even if draw throws.
  const Owned<cairo_t, cairo_restore> restore(surface_->cairo.get());
  draw();
}

void Canvas::withAlpha(double alpha, const std::function<void()>& draw) {
  cairo_t* cairo = surface_->cairo.get();
  // Drawing goes to a separate layer, so two opaque shapes that overlap show no darker patch at
  // alpha 0.5.
  cairo_push_group(cairo);
  Owned<cairo_t, cairo_pop_group_to_source> layer(cairo);
  draw();
  // Ends the group and makes it the source that the next line paints. If draw throws, the guard
  // still ends the group, but nothing is painted.
  layer.reset();
  cairo_paint_with_alpha(cairo, alpha);
}

void Canvas::translate(double x, double y) { cairo_translate(surface_->cairo.get(), x, y); }

void Canvas::scale(double x, double y) {
  // Negative factors pass and mirror the drawing. A NaN fails its comparison and ends in the empty
  // clip, which lasts until the enclosing state is restored.
  if (std::abs(x) >= kSmallestScale && std::abs(y) >= kSmallestScale) {
    cairo_scale(surface_->cairo.get(), x, y);
  } else {
    clip(Path{});
  }
}

void Canvas::clip(const Path& path, FillRule rule) {
  setPath(surface_->cairo.get(), path, rule);
  cairo_clip(surface_->cairo.get());
}

void Canvas::fill(const Path& path, Color color, FillRule rule) {
  cairo_t* cairo = surface_->cairo.get();
  setPath(cairo, path, rule);
  setColor(cairo, color);
  cairo_fill(cairo);
}

void Canvas::stroke(const Path& path, Color color, double lineWidth) {
  cairo_t* cairo = surface_->cairo.get();
  setPath(cairo, path);
  setColor(cairo, color);
  cairo_set_line_width(cairo, lineWidth);
  cairo_stroke(cairo);
}

void Canvas::drawImage(const Image& image, const Rect& into) {
  if (!image.hasPixels()) return;
  const Pixels source = toPixels(image);
  withSavedState([&] {
    cairo_t* cairo = surface_->cairo.get();
    // Clipped first, while the rectangle's coordinates still have their meaning. The paint below
    // covers all that the clip allows, so this is what bounds the image.
    clip(Path::rectangle(into));
    translate(into.x, into.y);
    // An image 100 pixels wide drawn into a width of 50 at x = 10 gets the factor 0.5, so its
    // right edge lands at 10 + 100 * 0.5 = 60.
    scale(into.width / static_cast<double>(image.width), into.height / static_cast<double>(image.height));
    cairo_set_source_surface(cairo, source.get(), 0, 0);
    // Otherwise the edges would blend with the nothing around the image.
    cairo_pattern_set_extend(cairo_get_source(cairo), CAIRO_EXTEND_PAD);
    cairo_paint(cairo);
  });
}

Size Canvas::drawText(std::string_view text, const Rect& into, const TextStyle& style) {
  const TextLayout layout(text, style.font, into.width, style.alignment);
  if (const auto& shadow = style.shadow) {
    layout.draw(surface_->cairo.get(), {into.x + shadow->offset.x, into.y + shadow->offset.y}, shadow->color);
  }
  layout.draw(surface_->cairo.get(), {into.x, into.y}, style.color);
  // Asks the layout at hand, since measureText would lock the font mutex again in the same thread.
  return layout.size();
}

Image Canvas::image() const {
  cairo_surface_t* pixels = surface_->pixels.get();
  // Completes pending drawing, so that the memory read below is up to date.
  cairo_surface_flush(pixels);
  Image image = Image::filled(static_cast<std::size_t>(cairo_image_surface_get_width(pixels)),
                              static_cast<std::size_t>(cairo_image_surface_get_height(pixels)), kClearPixel);
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < image.width; ++x) {
      std::uint32_t word = 0;
      std::memcpy(&word, addressOf(pixels, x, y), sizeof word);
      image.setPixel(x, y, fromWord(word));
    }
  }
  return image;
}

}  // namespace tessaro::platform
