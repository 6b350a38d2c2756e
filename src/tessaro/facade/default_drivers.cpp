#include "tessaro/drivers/corvaflint/driver.h"
#include "tessaro/drivers/derarevi/driver.h"
#include "tessaro/drivers/ulmepay/driver.h"
#include "tessaro/facade/driver_table.h"

namespace tessaro {

// A driver takes one line, `drivers[GatewayMode::name] = &NameDriver::initwith;`, and its library one in
// CMakeLists.txt.
DriverTable defaultDrivers() {
  DriverTable drivers;

  drivers[GatewayMode::deraRevi] = &derarevi::DeraReviDriver::initwith;

  drivers[GatewayMode::corvaFlint] = &corvaflint::CorvaFlintDriver::initwith;

  drivers[GatewayMode::ulmePay] = &ulmepay::UlmepayDriver::initwith;

  return drivers;
}

}  // namespace tessaro
