// Starts the facade against a port on which nobody listens, and expects to be told so.
#include "application/facade_till.h"

int main() {
  const auto till = std::make_shared<till::FacadeTill>("token", "https://127.0.0.1:1", [](std::string_view) {});
  const tessaro::Result<> opened = till->open();
  return !opened && opened.error().code == -9001 ? 0 : 1;
}
