// The commands about the terminal's software: its management server, its components and its encryption key.
#pragma once

#include "tessaro/ikor/admin/command.h"
#include "tessaro/ikor/admin/records.h"

namespace tessaro::ikor {

class TerminalManagement {
 public:
  struct Inventory {
    /// Empty unless the terminal reported success.
    std::vector<ICSoftwareComponent> components;
    std::string spmciVersion;
  };

  explicit TerminalManagement(CommandPort port);

  TmsResult setTmsInformation(const ICTmsInformation& information);
  ICTmsInformation getTmsInformation();
  Inventory readInventory();
  bool startRemoteDownload();

  KeyResult updateEncryptionKeyWithServerIP(std::string_view address, std::uint64_t port);
  KeyResult updateEncryptionKeyWithServerByHostName(std::string_view hostName, std::uint64_t port);
  KeyResult validateEncryptionKey();
  KeyResult eraseEncryptionKey();

 private:
  const CommandPort port_;
};

}  // namespace tessaro::ikor
