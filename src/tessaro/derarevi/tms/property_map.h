// Terminal management's property names, and the setters that they lead to.
#pragma once

#include <string_view>

#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/tms/update_property.h"

namespace tessaro::derarevi {

/// Fails with the setter's error. A name that is not known is ignored.
[[nodiscard]] Result<> applyServerProperty(std::string_view name, std::string_view value,
                                           DeraReviMobilePropertiesImpl& properties, TmsUpdateProperty& updateState);

}  // namespace tessaro::derarevi
