// Uses one gateway client without the facade.
#include "tessaro/ulmepay/gateway/security_token.h"

int main() {
  return tessaro::ulmepay::TenderStationSecurityToken::md5("") == "D41D8CD98F00B204E9800998ECF8427E" ? 0 : 1;
}
