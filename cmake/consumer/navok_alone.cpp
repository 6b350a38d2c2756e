// Uses one reader library without the facade or any gateway.
#include "tessaro/core/bytes.h"
#include "tessaro/navok/transport/checksums.h"

int main() { return tessaro::navok::GA_getCRC16(tessaro::asBytes("123456789")) == 0x906E ? 0 : 1; }
