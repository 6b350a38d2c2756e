// A stored configuration document together with its parse.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi {

/// Copies share the text and the parse, which is made once, on first use, by whichever thread asks. A new text is a
/// new object, so it never carries an old parse.
template <typename Document>
class ParsedDocument {
 public:
  ParsedDocument() = default;
  explicit ParsedDocument(OptionalTextView text) : state_(text ? std::make_shared<State>(*text) : nullptr) {}

  /// Null if there is no text or it does not parse.
  std::shared_ptr<const Document> parsed() const {
    if (!state_ || state_->text.empty()) return nullptr;
    std::call_once(state_->parsing, [this] {
      state_->document = Document::buildInstance(state_->text);
      state_->isMalformed = !state_->document;
    });
    if (!state_->document) return nullptr;
    return {state_, &*state_->document};
  }

  /// A text that has been found not to parse counts as absent, so the next save drops it.
  OptionalTextView text() const {
    if (!state_ || state_->isMalformed) return std::nullopt;
    return state_->text;
  }

 private:
  struct State {
    explicit State(std::string_view text) : text(text) {}

    const std::string text;
    std::once_flag parsing;
    std::optional<Document> document;
    std::atomic<bool> isMalformed{false};
  };

  std::shared_ptr<State> state_;
};

}  // namespace tessaro::derarevi
