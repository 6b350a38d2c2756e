/*
 * Creates the driver first and then the terminal it owns, because the terminal is built with a
 * pointer to the driver, and copies four settings into that terminal.
 */
#include "tessaro/drivers/maldora/driver.h"

namespace tessaro::maldora {

std::shared_ptr<MaldoraDriver> MaldoraDriver::initwith(const Value& configuration) {
  // The private constructor is out of reach of std::make_shared, hence the plain new.
  std::shared_ptr<MaldoraDriver> driver(new MaldoraDriver);
  driver->terminal = std::make_shared<TerminaliOS>(driver, true);
  driver->terminal->setStoreId(configuration["StoreID"].text());
  driver->terminal->setApiToken(configuration["APIToken"].text());
  driver->terminal->setEcrNo(configuration["ECR"].text());
  driver->terminal->setVOrirerHost(configuration["ServerURL"].text());
  return driver;
}

}  // namespace tessaro::maldora
