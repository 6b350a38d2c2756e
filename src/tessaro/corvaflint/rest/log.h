// The SDK's one log writer. Any thread may use it.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace tessaro::corvaflint {

class CFTSessionProtocol {
 public:
  virtual ~CFTSessionProtocol() = default;
  /// Takes each line in place of the console, on the thread that wrote it.
  virtual void logOutput(const std::string& line) = 0;
};

using LogPieces = std::initializer_list<std::string_view>;

/// While logging is on, joins the pieces, masks card numbers and writes the line.
void printLog(LogPieces pieces);
/// Says that `operation` has been replaced by `successor`.
void logDeprecation(std::string_view operation, std::string_view successor);

constexpr std::string_view yesOrNo(bool flag) { return flag ? "Yes" : "No"; }
constexpr std::string_view upperYesOrNo(bool flag) { return flag ? "YES" : "NO"; }

/// Applications reach these through `CFTSessionManager`.
namespace log {
bool isEnabled();
void setEnabled(bool enabled);
std::shared_ptr<CFTSessionProtocol> delegate();
void setDelegate(std::weak_ptr<CFTSessionProtocol> delegate);
}  // namespace log

}  // namespace tessaro::corvaflint
