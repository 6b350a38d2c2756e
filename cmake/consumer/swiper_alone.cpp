// Uses one reader library without the facade or any gateway.
#include "tessaro/swiper/error_record.h"

int main() {
  return tessaro::swiper::formatStatus(-50) == "-50" && tessaro::swiper::formatStatus(300000) == "0x493e0" ? 0 : 1;
}
