// The names that the DeraRevi gateway and its other peers know this library by.
#pragma once

#include <string_view>

namespace tessaro::derarevi {

// The XML gateway's documents.
inline constexpr std::string_view kXmlProtocolName = "DeraReviXML";
inline constexpr std::string_view kXmlProtocolVersion = "1.5.0";
inline constexpr std::string_view kXmlSdkName = "DeraReviXMLClient-Posx";
inline constexpr std::string_view kXmlSdkVersion = "1.6.0.0";
inline constexpr std::string_view kGatewayReferenceElement = "DeraReviReference";

// The XML gateway's HTTP headers.
inline constexpr std::string_view kTerminalIdHeader = "DeraReviV2-TerminalID";
inline constexpr std::string_view kTransactionGuidHeader = "DeraReviV2-TransactionGUID";
inline constexpr std::string_view kOperationTokenHeader = "DeraReviV2-OperationToken";
/// The notification has always spelt it with a small "t".
inline constexpr std::string_view kNotificationTokenHeader = "DeraReviV2-Operationtoken";
inline constexpr std::string_view kOperationGuidHeader = "DeraReviV2-OperationGUID";
inline constexpr std::string_view kTransferModeHeader = "DeraReviV2-TransferMode";
inline constexpr std::string_view kPullIntervalHeader = "DeraReviV2-TransferModePullIntervalTimeout";

}  // namespace tessaro::derarevi
