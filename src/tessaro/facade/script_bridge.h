// Lets a script drive the library: text goes in through the bridge, and comes back through the script's functions.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/guarded.h"
#include "tessaro/facade/tessaro.h"

namespace tessaro {

/// The application's script engine.
class ScriptContext {
 public:
  virtual ~ScriptContext() = default;

  /// Calls a global function of the script, or does nothing if there is none of that name. It is called from the
  /// library's threads, several at once.
  virtual void call(std::string_view function, const std::vector<std::string>& arguments) = 0;
};

/// The operations that the application shows to its script. A transaction is the JSON text of its dictionary, and a
/// flag is true only as the text "true". The script is not told of a request that is refused.
class TestJSExport {
 public:
  virtual ~TestJSExport() = default;

  /// Starts the library against the default server.
  virtual void initframework(const std::string& token) = 0;
  virtual void processsale(const std::string& json) = 0;
  virtual void processauthorize(const std::string& json) = 0;
  virtual void processcapture(const std::string& json) = 0;
  /// Only reads its argument: a script cannot void.
  virtual void processvoid(const std::string& json) = 0;
  virtual void processreturn(const std::string& json) = 0;
  /// `{"result": "true", "authcode": "..."}`
  virtual void phonereferral(const std::string& json) = 0;
  virtual void confirmcardinforesult(const std::string& flag) = 0;
  /// Answers at once, through "OngetPinpadCompleted".
  virtual void getpinpads() = 0;
  virtual void selectpinpad(const std::string& name) = 0;
  virtual void connectpinpad() = 0;
  virtual void tmsupdate() = 0;
  virtual void signatureverified(const std::string& flag) = 0;
};

/// Any thread may use it. Results go on reaching the script after the bridge is gone.
class DravixiOSBridge : public TestJSExport {
 public:
  explicit DravixiOSBridge(std::shared_ptr<ScriptContext> context, DriverTable drivers = defaultDrivers());

  void initframework(const std::string& token) override;
  void processsale(const std::string& json) override;
  void processauthorize(const std::string& json) override;
  void processcapture(const std::string& json) override;
  void processvoid(const std::string& json) override;
  void processreturn(const std::string& json) override;
  void phonereferral(const std::string& json) override;
  void confirmcardinforesult(const std::string& flag) override;
  void getpinpads() override;
  void selectpinpad(const std::string& name) override;
  void connectpinpad() override;
  void tmsupdate() override;
  void signatureverified(const std::string& flag) override;

  std::shared_ptr<ScriptContext> mContenxt() const;
  void setMContenxt(std::shared_ptr<ScriptContext> context);

  /// The facade that `initframework` made.
  Guarded<std::shared_ptr<Tessaro>> dravix;

 private:
  /// The bridge's side as the facade's delegate. It is an object apart because the facade owns its delegate.
  class Callbacks;

  void process(Result<bool> (Tessaro::*operation)(const Value&), const std::string& json) const;

  const std::shared_ptr<Callbacks> callbacks_;
  const DriverTable drivers_;
};

}  // namespace tessaro
