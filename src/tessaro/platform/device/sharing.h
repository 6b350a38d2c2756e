// The host's dialogues for sending a text message or an e-mail and for printing. A host may supply none of them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaro/core/error.h"
#include "tessaro/core/guarded.h"

namespace tessaro::platform {

/// A window or control of the host, handed back to it unexamined.
using HostView = void*;

enum class ComposerResult { cancelled, saved, sent, failed };

class MessageComposer {
 public:
  struct Draft {
    std::vector<std::string> recipients;
    std::string body;
  };

  virtual ~MessageComposer() = default;
  virtual bool canSendText() const = 0;
  /// Shows the draft over `parent`, takes it away when the user is done, and then calls `finished` once.
  virtual void present(Draft draft, HostView parent, std::function<void(ComposerResult)> finished) = 0;
};

class MailComposer {
 public:
  struct Draft {
    std::vector<std::string> recipients;
    std::string subject;
    std::string body;  ///< Plain text.
  };

  virtual ~MailComposer() = default;
  virtual bool canSendMail() const = 0;
  /// As for a text message.
  virtual void present(Draft draft, HostView parent, std::function<void(Result<ComposerResult>)> finished) = 0;
};

class PrintController {
 public:
  struct Job {
    std::string name;
    std::string text;
    int inset = 0;  ///< In points, on all four sides.
    int maximumContentWidth = 0;
    bool showsPageRange = false;
    HostView anchor = nullptr;  ///< What the dialogue points at. Without one it stands on its own.
  };

  virtual ~PrintController() = default;
  virtual bool isPrintingAvailable() const = 0;
  /// `finished` is called once, with false if the user cancelled.
  virtual void present(Job job, std::function<void(Result<bool>)> finished) = 0;
};

struct SharingDialogues {
  std::shared_ptr<MessageComposer> messages;
  std::shared_ptr<MailComposer> mail;
  std::shared_ptr<PrintController> printing;
};

/// The host sets them, from any thread.
inline Guarded<SharingDialogues>& sharingDialogues() {
  static auto& dialogues = *new Guarded<SharingDialogues>;
  return dialogues;
}

}  // namespace tessaro::platform
